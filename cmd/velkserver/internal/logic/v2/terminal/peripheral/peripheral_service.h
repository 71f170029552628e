#pragma once
// What the peripheral endpoints share: the service they call and the texts of their debug lines.
#include <string>

#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/errors/error.h"
#include "pkg/entity/peripheral.h"

namespace velk::service {
class TerminalPeripheralServicve;
}

namespace velk::logic::terminal::peripheral {

// The context's peripheral service; code 300000 when the area holds none.
Result<service::TerminalPeripheralServicve*> PeripheralService(const svc::ServiceContext& svcCtx);

// "{field field ...}" in declaration order, as the debug lines print a DTO.
std::string DtoText(const entity::TerminalPeripheral& p);
std::string DtoText(const entity::TerminalPeripheralGroup& g);
std::string DtoText(const entity::TerminalPeripheralGroupRelations& r);

}  // namespace velk::logic::terminal::peripheral
