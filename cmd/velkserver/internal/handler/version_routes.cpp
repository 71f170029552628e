#include "cmd/velkserver/internal/handler/routes.h"

namespace velk::handler {

// "/api/v2/version": terminal policy versions.
void VersionRoutes(Group&) {}

}  // namespace velk::handler
