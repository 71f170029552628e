#include "cmd/velkserver/internal/handler/routes.h"

namespace velk::handler {

// "/api/v2/terminal": domain membership of terminals.
void TerminalDomainRoutes(Group&) {}

}  // namespace velk::handler
