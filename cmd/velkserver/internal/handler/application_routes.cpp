#include "cmd/velkserver/internal/handler/routes.h"

namespace velk::handler {

// "/api/v2/application": registered applications and their authorization.
void ApplicationRoutes(Group&) {}

}  // namespace velk::handler
