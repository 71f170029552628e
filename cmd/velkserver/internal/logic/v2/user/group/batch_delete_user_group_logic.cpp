#include "cmd/velkserver/internal/logic/v2/user/group/batch_delete_user_group_logic.h"

namespace velk::logic::user::group {

// Nothing stands behind this route: it answers success with neither a record nor an error.
Answer<types::BatchDeleteUserGroupResponse> BatchDeleteUserGroupLogic::BatchDeleteUserGroup(
    const types::BatchDeleteUserGroupRequest&) {
  return NoOperation;
}

}  // namespace velk::logic::user::group
