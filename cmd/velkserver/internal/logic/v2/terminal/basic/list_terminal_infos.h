#pragma once
// The detail assembly shared by the two terminal list endpoints.
#include <vector>

#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal.h"
#include "pkg/entity/terminal.h"

namespace velk::logic::terminal::basic {

// One info per terminal, in page order: the terminal joined with its group, its organization (with
// the names of the organization's path) and the time of its latest heartbeat. The group,
// organization and heartbeat lookups run at once on the shared pool; a missing detail leaves its
// part empty (only logged), a failed lookup fails the whole page.
Result<std::vector<types::TerminalInfo>> QueryTerminalInfos(const Context& ctx, const ContextLogger& log,
                                                            const svc::ServiceContext& svcCtx,
                                                            const std::vector<entity::Terminal>& terminals);

}  // namespace velk::logic::terminal::basic
