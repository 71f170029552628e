#include "cmd/velkserver/internal/logic/v2/user/group/list_organization_object_by_user_group_id_logic.h"

namespace velk::logic::user::group {

// Nothing stands behind this route: it answers success with neither a record nor an error.
Answer<types::ListOrganizationObjectByUserGroupIdResponse>
ListOrganizationObjectByUserGroupIdLogic::ListOrganizationObjectByUserGroupId(
    const types::ListOrganizationObjectByUserGroupIdRequest&) {
  return NoOperation;
}

}  // namespace velk::logic::user::group
