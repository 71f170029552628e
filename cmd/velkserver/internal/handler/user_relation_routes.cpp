#include "cmd/velkserver/internal/handler/routes.h"

namespace velk::handler {

// "/api/v2/user/relation": users in groups and organizations.
void UserRelationRoutes(Group&) {}

}  // namespace velk::handler
