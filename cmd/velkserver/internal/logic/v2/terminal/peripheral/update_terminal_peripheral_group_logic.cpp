/*
 * Updates a peripheral group's stored data. The request is converted to a group entity and handed
 * to UpdateGroup, which returns only a status. A missing service or a failed update is returned as
 * an error.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/update_terminal_peripheral_group_logic.h"

#include "cmd/velkserver/internal/convert/terminal_ops.h"
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/peripheral_service.h"
#include "pkg/service/peripheral/terminal_peripheral_service.h"

namespace velk::logic::terminal::peripheral {

// The answer repeats the request's id and name, also when an empty comment kept the stored one.
Answer<types::UpdateTerminalPeripheralGroupResponse> UpdateTerminalPeripheralGroupLogic::UpdateTerminalPeripheralGroup(
    const types::UpdateTerminalPeripheralGroupRequest& req) {
  auto log = MethodLogger("UpdateTerminalPeripheralGroup", req);
  auto svc = PeripheralService(svcCtx);
  if (!svc) return Fail(svc.error());
  auto dto = apiconvert::ApiUpdatePeripheralGroup2Entity(&req);
  log.Debug("invoke TerminalPeripheralService.UpdateGroup, dto:" + DtoText(*dto));
  // The dto is passed without a move, and st exists only within this if, so nothing from the
  // service reaches the answer on success.
  if (auto st = (*svc)->UpdateGroup(ctx, *dto); !st) {
    log.Error("invoke TerminalPeripheralService.UpdateGroup failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke TerminalPeripheralService.UpdateGroup success");
  types::UpdateTerminalPeripheralGroupResponse out;
  // Only id and name are set; the remaining members of the group keep their defaults, so the
  // comment is not echoed.
  out.group = types::TerminalPeripheralGroup{.id = req.id, .name = req.group_name};
  return out;
}

}  // namespace velk::logic::terminal::peripheral
