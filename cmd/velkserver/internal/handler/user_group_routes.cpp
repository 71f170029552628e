#include "cmd/velkserver/internal/handler/routes.h"

namespace velk::handler {

// "/api/v2/user/group": user groups.
void UserGroupRoutes(Group&) {}

}  // namespace velk::handler
