#include "cmd/velkserver/internal/logic/v2/user/group/update_user_group_roles_logic.h"

namespace velk::logic::user::group {

// Nothing stands behind this route: it answers success with neither a record nor an error.
Answer<types::UpdateUserGroupRolesResponse> UpdateUserGroupRolesLogic::UpdateUserGroupRoles(
    const types::UpdateUserGroupRolesRequest&) {
  return NoOperation;
}

}  // namespace velk::logic::user::group
