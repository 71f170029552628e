#include "cmd/velkserver/internal/handler/routes.h"

namespace velk::handler {

// "/api/v2/config": terminal policy configurations.
void ConfigRoutes(Group&) {}

}  // namespace velk::handler
