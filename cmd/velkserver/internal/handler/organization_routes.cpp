#include "cmd/velkserver/internal/handler/routes.h"

namespace velk::handler {

// "/api/v2/organization": organizations.
void OrganizationRoutes(Group&) {}

}  // namespace velk::handler
