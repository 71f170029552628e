#include "cmd/velkserver/internal/logic/v2/user/group/batch_update_user_group_roles_logic.h"

namespace velk::logic::user::group {

// Nothing stands behind this route: it answers success with neither a record nor an error.
Answer<types::BatchUpdateUserGroupRolesResponse> BatchUpdateUserGroupRolesLogic::BatchUpdateUserGroupRoles(
    const types::BatchUpdateUserGroupRolesRequest&) {
  return NoOperation;
}

}  // namespace velk::logic::user::group
