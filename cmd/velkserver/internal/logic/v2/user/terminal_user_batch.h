#pragma once
// The principals of the listed users, for the batch endpoints that act on Kerberos principals.
#include <string>
#include <vector>

#include "cmd/velkserver/internal/logic/logic.h"

namespace velk::logic::user {

// In the order the users come back; ids without a user are skipped. An empty id list is refused
// with 300016: reading by an empty list would name every user.
Result<std::vector<std::string>> PrincipalsOf(const Context& ctx, const svc::ServiceContext& svcCtx,
                                              const ContextLogger& log, const std::vector<std::string>& ids);

}  // namespace velk::logic::user
