#pragma once
// What the domain-membership logics share.
#include <string>

#include "cmd/velkserver/internal/logic/logic.h"

namespace velk::logic::terminal::domain {

// The custom key of a terminal's pending exit instruction; one per serial number.
inline std::string ExitDomainInstructionKey(const std::string& devsn) { return "ExitDomianByServer:" + devsn; }

// Removes the pending exit instruction of the terminal, if any: a terminal that reports joining or
// leaving the domain has no use for it any more. No pending instruction is no error.
Status RemovePendingExitInstruction(const Context& ctx, const svc::ServiceContext& svcCtx, const ContextLogger& log,
                                    const std::string& devsn);

}  // namespace velk::logic::terminal::domain
