/*
 * Handles a terminal's report of joining the domain by clearing its pending exit instruction.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/domain/v2_api_notify_add_domain_logic.h"

#include "cmd/velkserver/internal/logic/v2/terminal/domain/common.h"

namespace velk::logic::terminal::domain {

Answer<types::NotifyAddDomainResponse> V2ApiNotifyAddDomainLogic::V2ApiNotifyAddDomain(const types::NotifyAddDomainRequest& req) {
  auto log = MethodLogger("V2ApiNotifyAddDomain");
  // The terminal is identified by its serial number alone; a missing instruction still leads to
  // the empty success record.
  if (auto st = RemovePendingExitInstruction(ctx, svcCtx, log, req.device.devsn); !st) return Fail(st.error());
  return types::NotifyAddDomainResponse{};
}

}  // namespace velk::logic::terminal::domain
