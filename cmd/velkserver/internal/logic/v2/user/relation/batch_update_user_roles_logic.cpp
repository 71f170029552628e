#include "cmd/velkserver/internal/logic/v2/user/relation/batch_update_user_roles_logic.h"

namespace velk::logic::user::relation {

// Nothing stands behind this route: it answers success with neither a record nor an error.
Answer<types::BatchUpdateUserRolesResponse> BatchUpdateUserRolesLogic::BatchUpdateUserRoles(
    const types::BatchUpdateUserRolesRequest&) {
  return NoOperation;
}

}  // namespace velk::logic::user::relation
