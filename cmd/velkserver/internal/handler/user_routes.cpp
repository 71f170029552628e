#include "cmd/velkserver/internal/handler/routes.h"

namespace velk::handler {

// "/api/v2": terminal users.
void UserRoutes(Group&) {}

}  // namespace velk::handler
