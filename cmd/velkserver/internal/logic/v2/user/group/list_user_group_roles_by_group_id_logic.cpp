#include "cmd/velkserver/internal/logic/v2/user/group/list_user_group_roles_by_group_id_logic.h"

namespace velk::logic::user::group {

// Nothing stands behind this route: it answers success with neither a record nor an error.
Answer<types::ListUserGroupRolesByGroupIdResponse> ListUserGroupRolesByGroupIdLogic::ListUserGroupRolesByGroupId(
    const types::ListUserGroupRolesByGroupIdRequest&) {
  return NoOperation;
}

}  // namespace velk::logic::user::group
