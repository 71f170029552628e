/*
 * Handles a terminal's report of leaving the domain by clearing its pending exit instruction.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/domain/v2_api_notify_exit_domain_logic.h"

#include "cmd/velkserver/internal/logic/v2/terminal/domain/common.h"

namespace velk::logic::terminal::domain {

Answer<types::NotifyExitDomainResponse> V2ApiNotifyExitDomainLogic::V2ApiNotifyExitDomain(const types::NotifyExitDomainRequest& req) {
  auto log = MethodLogger("V2ApiNotifyExitDomain");
  // The exit may have happened without a server instruction, so finding none to remove still gives
  // a successful answer.
  if (auto st = RemovePendingExitInstruction(ctx, svcCtx, log, req.device.devsn); !st) return Fail(st.error());
  return types::NotifyExitDomainResponse{};
}

}  // namespace velk::logic::terminal::domain
