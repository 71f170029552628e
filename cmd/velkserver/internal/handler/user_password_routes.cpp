#include "cmd/velkserver/internal/handler/routes.h"

namespace velk::handler {

// "/api/v2/users": passwords and password policies.
void UserPasswordRoutes(Group&) {}

}  // namespace velk::handler
