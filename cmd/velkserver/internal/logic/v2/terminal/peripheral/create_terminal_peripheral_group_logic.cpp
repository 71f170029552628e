/*
 * Creates one peripheral group: the request is converted to an entity, handed to the peripheral
 * service, and the group it returns is converted for the response.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/create_terminal_peripheral_group_logic.h"

#include "cmd/velkserver/internal/convert/terminal_ops.h"
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/peripheral_service.h"
#include "pkg/service/peripheral/terminal_peripheral_service.h"

namespace velk::logic::terminal::peripheral {

Answer<types::CreateTerminalPeripheralGroupResponse> CreateTerminalPeripheralGroupLogic::CreateTerminalPeripheralGroup(
    const types::CreateTerminalPeripheralGroupRequest& req) {
  auto log = MethodLogger("CreateTerminalPeripheralGroup", req);
  auto svc = PeripheralService(svcCtx);
  if (!svc) return Fail(svc.error());
  auto dto = apiconvert::ApiPeripheralGroup2Entity(&req);
  // The entity must be logged before the call, since its content is moved into the service
  // afterwards.
  log.Debug("invoke TerminalPeripheralService.CreateGroup, dto:" + DtoText(*dto));
  auto created = (*svc)->CreateGroup(ctx, std::move(*dto));
  if (!created) {
    log.Error("invoke TerminalPeripheralService.CreateGroup failed, err:" + created.error().Text());
    return Fail(created.error());
  }
  log.Debug("invoke TerminalPeripheralService.CreateGroup success, group:" + DtoText(*created));
  types::CreateTerminalPeripheralGroupResponse out;
  // Unlike the terminal group handlers, this one gets a plain group on success, so no empty case
  // has to be handled.
  out.group = apiconvert::EntityPeripheralGroup2Api(&*created);
  return out;
}

}  // namespace velk::logic::terminal::peripheral
