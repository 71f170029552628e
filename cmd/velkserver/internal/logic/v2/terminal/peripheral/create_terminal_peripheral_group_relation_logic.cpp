/*
 * Links a peripheral to a group through the peripheral service. The request becomes a relation
 * entity, the service's CreateRelation takes it, and the answer is filled from the entity that
 * comes back. A missing service or a failed call ends the handler early with that error.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/create_terminal_peripheral_group_relation_logic.h"

#include "cmd/velkserver/internal/convert/terminal_ops.h"
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/peripheral_service.h"
#include "pkg/service/peripheral/terminal_peripheral_service.h"

namespace velk::logic::terminal::peripheral {

Answer<types::CreateTerminalPeripheralGroupRelationResponse>
CreateTerminalPeripheralGroupRelationLogic::CreateTerminalPeripheralGroupRelation(
    const types::CreateTerminalPeripheralGroupRelationRequest& req) {
  auto log = MethodLogger("CreateTerminalPeripheralGroupRelation", req);
  auto svc = PeripheralService(svcCtx);
  if (!svc) return Fail(svc.error());
  auto dto = apiconvert::ApiPeripheralGroupRelation2Entity(&req);
  log.Debug("invoke TerminalPeripheralService.CreateRelation, dto:" + DtoText(*dto));
  auto created = (*svc)->CreateRelation(ctx, *dto);
  if (!created) {
    log.Error("invoke TerminalPeripheralService.CreateRelation failed, err:" + created.error().Text());
    return Fail(created.error());
  }
  log.Debug("invoke TerminalPeripheralService.CreateRelation success, relation:" + DtoText(*created));
  types::CreateTerminalPeripheralGroupRelationResponse out;
  // These ids come from the returned relation rather than the request, so the caller also learns
  // the relation's own id.
  out.id = created->Id;
  out.peripheral_id = created->PeripheralId;
  out.group_id = created->GroupId;
  return out;
}

}  // namespace velk::logic::terminal::peripheral
