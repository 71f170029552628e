#include "cmd/velkserver/internal/handler/routes.h"

namespace velk::handler {

// "/api/v2/application/apiinterface/relation": relations of API interfaces to groups and applications.
void ApiInterfaceRelationRoutes(Group&) {}

}  // namespace velk::handler
