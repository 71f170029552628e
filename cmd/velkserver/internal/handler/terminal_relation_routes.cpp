#include "cmd/velkserver/internal/handler/routes.h"

namespace velk::handler {

// "/api/v2/terminal/relation": terminals in groups and organizations.
void TerminalRelationRoutes(Group&) {}

}  // namespace velk::handler
