#include "cmd/velkserver/internal/handler/routes.h"

namespace velk::handler {

// "/api/v2/application/apiinterface/group": API-interface groups.
void ApiInterfaceGroupRoutes(Group&) {}

}  // namespace velk::handler
