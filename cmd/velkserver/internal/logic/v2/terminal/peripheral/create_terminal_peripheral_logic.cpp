/*
 * Creates a peripheral from an API request. The request is converted to an entity, passed to the
 * peripheral service, and the entity the service returns is converted back for the answer. Either
 * failure, no service or a failed call, is returned to the caller.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/create_terminal_peripheral_logic.h"

#include "cmd/velkserver/internal/convert/terminal.h"
#include "cmd/velkserver/internal/convert/terminal_ops.h"
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/peripheral_service.h"
#include "pkg/service/peripheral/terminal_peripheral_service.h"

namespace velk::logic::terminal::peripheral {

Answer<types::CreateTerminalPeripheralResponse> CreateTerminalPeripheralLogic::CreateTerminalPeripheral(
    const types::CreateTerminalPeripheralRequest& req) {
  auto log = MethodLogger("CreateTerminalPeripheral", req);
  auto svc = PeripheralService(svcCtx);
  if (!svc) return Fail(svc.error());
  auto dto = apiconvert::ApiCreatePeripheralEntity(req);
  // This line must stay ahead of the call below, which moves dto away; afterwards its fields can
  // no longer be relied on.
  log.Debug("invoke TerminalPeripheralService.CreatePeripheral, dto:" + DtoText(dto));
  auto created = (*svc)->CreatePeripheral(ctx, std::move(dto));
  if (!created) {
    log.Error("invoke TerminalPeripheralService.CreatePeripheral failed, err:" + created.error().Text());
    return Fail(created.error());
  }
  log.Debug("invoke TerminalPeripheralService.CreatePeripheral success, peripheral:" + DtoText(*created));
  types::CreateTerminalPeripheralResponse out;
  out.peripheral = apiconvert::EntityPeripheral2Api(&*created);
  return out;
}

}  // namespace velk::logic::terminal::peripheral
