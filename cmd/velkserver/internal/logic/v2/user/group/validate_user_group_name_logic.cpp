#include "cmd/velkserver/internal/logic/v2/user/group/validate_user_group_name_logic.h"

namespace velk::logic::user::group {

// Nothing stands behind this route: it answers success with neither a record nor an error.
Answer<types::ValidateUserGroupNameResponse> ValidateUserGroupNameLogic::ValidateUserGroupName(
    const types::ValidateUserGroupNameRequest&) {
  return NoOperation;
}

}  // namespace velk::logic::user::group
