#include "cmd/velkserver/internal/handler/routes.h"

namespace velk::handler {

// "/api/v2/terminal": terminals.
void TerminalRoutes(Group&) {}

}  // namespace velk::handler
