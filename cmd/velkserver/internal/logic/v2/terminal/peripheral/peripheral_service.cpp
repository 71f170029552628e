/*
 * Gives the peripheral handlers their service and turns entities into one-line texts for debug
 * logs. Handlers call the lookup first and stop on its error.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/peripheral_service.h"

#include <fmt/format.h>

#include "cmd/velkserver/internal/svc/peripheral_services.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/peripheral/terminal_peripheral_service.h"

namespace velk::logic::terminal::peripheral {

Result<service::TerminalPeripheralServicve*> PeripheralService(const svc::ServiceContext& svcCtx) {
  // The area pointer is tested before its member, so a context with no peripheral area gives the
  // error instead of a null access.
  if (!svcCtx.Peripherals || !svcCtx.Peripherals->TerminalPeripheralService)
    return Fail(Error::Wrap("peripheral service is not built", entity::ServerInternalError.Err()));
  // The context keeps ownership; callers must not delete this pointer or keep it beyond the
  // context.
  return svcCtx.Peripherals->TerminalPeripheralService.get();
}

std::string DtoText(const entity::TerminalPeripheral& p) {
  // In a fmt string, doubled braces print one literal brace.
  return fmt::format("{{{} {} {} {} {} {} {} {} {} {}}}", p.Id, p.PID, p.VID, p.RegisterCode, p.Hostname, p.Brand,
                     p.Manufacturer, p.Comment, static_cast<int>(p.SourceType), p.CreateAt.FormatDateTime());
}

std::string DtoText(const entity::TerminalPeripheralGroup& g) {
  return fmt::format("{{{} {} {} {}}}", g.Id, g.Name, g.Comment, g.CreateAt.FormatDateTime());
}

std::string DtoText(const entity::TerminalPeripheralGroupRelations& r) {
  return fmt::format("{{{} {} {} {}}}", r.Id, r.GroupId, r.PeripheralId, r.CreateAt.FormatDateTime());
}

}  // namespace velk::logic::terminal::peripheral
