#include "cmd/velkserver/internal/handler/routes.h"

namespace velk::handler {

// "/api/v2/storage": network storages and their authorized objects.
void StorageRoutes(Group&) {}

}  // namespace velk::handler
