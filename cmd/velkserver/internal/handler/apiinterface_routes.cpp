#include "cmd/velkserver/internal/handler/routes.h"

namespace velk::handler {

// "/api/v2/application/apiinterface": the API-interface catalogue.
void ApiInterfaceRoutes(Group&) {}

}  // namespace velk::handler
