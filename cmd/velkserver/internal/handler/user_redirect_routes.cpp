#include "cmd/velkserver/internal/handler/routes.h"

namespace velk::handler {

// "/api/v2/users": user redirects.
void UserRedirectRoutes(Group&) {}

}  // namespace velk::handler
