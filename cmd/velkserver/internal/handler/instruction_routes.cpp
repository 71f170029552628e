#include "cmd/velkserver/internal/handler/routes.h"

namespace velk::handler {

// "/api/v2/instruction": instructions to terminals.
void InstructionRoutes(Group&) {}

}  // namespace velk::handler
