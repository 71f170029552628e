#include "cmd/velkserver/internal/logic/v2/user/relation/update_organization_of_user_logic.h"

namespace velk::logic::user::relation {

// Nothing stands behind this route: it answers success with neither a record nor an error.
Answer<types::UpdateOrganizationOfUserResponse> UpdateOrganizationOfUserLogic::UpdateOrganizationOfUser(
    const types::UpdateOrganizationOfUserRequest&) {
  return NoOperation;
}

}  // namespace velk::logic::user::relation
