#include "cmd/velkserver/internal/handler/routes.h"

namespace velk::handler {

// "/api/v2/terminal": peripherals and peripheral groups.
void TerminalPeripheralRoutes(Group&) {}

}  // namespace velk::handler
