/*
 * Removes the link between one peripheral and one group through the peripheral service. It stops
 * with an error if the service is absent or the call fails, and otherwise echoes the pair of ids.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/delete_terminal_peripheral_group_relation_logic.h"

#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/peripheral_service.h"
#include "pkg/service/peripheral/terminal_peripheral_service.h"

namespace velk::logic::terminal::peripheral {

// Unlinking leaves the peripheral itself in the catalogue.
Answer<types::DeleteTerminalPeripheralGroupRelationResponse>
DeleteTerminalPeripheralGroupRelationLogic::DeleteTerminalPeripheralGroupRelation(
    const types::DeleteTerminalPeripheralGroupRelationRequest& req) {
  auto log = MethodLogger("DeleteTerminalPeripheralGroupRelation", req);
  auto svc = PeripheralService(svcCtx);
  if (!svc) return Fail(svc.error());
  log.Debug("invoke TerminalPeripheralService.DeleteRelation, peripheral_id:" + req.peripheral_id +
            " group_id:" + req.group_id);
  // The peripheral id goes first and the group id second; keep this order when changing the call.
  if (auto st = (*svc)->DeleteRelation(ctx, req.peripheral_id, req.group_id); !st) {
    log.Error("invoke TerminalPeripheralService.DeleteRelation failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke TerminalPeripheralService.DeleteRelation success");
  // The service returns a status and no entity, so both ids are copied from the request.
  types::DeleteTerminalPeripheralGroupRelationResponse out;
  out.peripheral_id = req.peripheral_id;
  out.group_id = req.group_id;
  return out;
}

}  // namespace velk::logic::terminal::peripheral
