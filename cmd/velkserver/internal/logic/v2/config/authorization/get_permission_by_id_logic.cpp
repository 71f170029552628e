#include "cmd/velkserver/internal/logic/v2/config/authorization/get_permission_by_id_logic.h"

namespace velk::logic::config::authorization {

// No store of Linux commands, permissions or roles stands behind this route: the operation answers
// neither a record nor an error.
Answer<types::GetPermissionByIdResponse> GetPermissionByIdLogic::GetPermissionById(
    const types::GetPermissionByIdRequest&) {
  return NoOperation;
}

}  // namespace velk::logic::config::authorization
