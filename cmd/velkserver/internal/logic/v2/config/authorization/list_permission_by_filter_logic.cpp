#include "cmd/velkserver/internal/logic/v2/config/authorization/list_permission_by_filter_logic.h"

namespace velk::logic::config::authorization {

// No store of Linux commands, permissions or roles stands behind this route: the operation answers
// neither a record nor an error.
Answer<types::ListPermissionByFilterResponse> ListPermissionByFilterLogic::ListPermissionByFilter(
    const types::ListPermissionByFilterRequest&) {
  return NoOperation;
}

}  // namespace velk::logic::config::authorization
