/*
 * Deletes a peripheral group by the id in the request. The work is a single DeleteGroup call, and
 * the handler adds logging and passes on errors.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/delete_terminal_peripheral_group_logic.h"

#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/peripheral_service.h"
#include "pkg/service/peripheral/terminal_peripheral_service.h"

namespace velk::logic::terminal::peripheral {

// The service removes the group, its memberships and the members that belong to no other group
// in one transaction.
Answer<types::DeleteTerminalPeripheralGroupResponse> DeleteTerminalPeripheralGroupLogic::DeleteTerminalPeripheralGroup(
    const types::DeleteTerminalPeripheralGroupRequest& req) {
  auto log = MethodLogger("DeleteTerminalPeripheralGroup", req);
  auto svc = PeripheralService(svcCtx);
  if (!svc) return Fail(svc.error());
  log.Debug("invoke TerminalPeripheralService.DeleteGroup, group_id:" + req.group_id);
  // DeleteGroup yields only a status, so st lives inside the if and there is no value to convert;
  // success answers with an empty response.
  if (auto st = (*svc)->DeleteGroup(ctx, req.group_id); !st) {
    log.Error("invoke TerminalPeripheralService.DeleteGroup failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke TerminalPeripheralService.DeleteGroup success");
  return types::DeleteTerminalPeripheralGroupResponse{};
}

}  // namespace velk::logic::terminal::peripheral
