#include "cmd/velkserver/internal/handler/routes.h"

namespace velk::handler {

// "/api/v2/terminal/group": terminal groups.
void TerminalGroupRoutes(Group&) {}

}  // namespace velk::handler
