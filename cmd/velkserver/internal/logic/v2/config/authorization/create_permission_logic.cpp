#include "cmd/velkserver/internal/logic/v2/config/authorization/create_permission_logic.h"

namespace velk::logic::config::authorization {

// No store of Linux commands, permissions or roles stands behind this route: the operation answers
// neither a record nor an error.
Answer<types::CreatePermissionResponse> CreatePermissionLogic::CreatePermission(const types::CreatePermissionRequest&) {
  return NoOperation;
}

}  // namespace velk::logic::config::authorization
