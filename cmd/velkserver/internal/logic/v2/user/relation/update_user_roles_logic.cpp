#include "cmd/velkserver/internal/logic/v2/user/relation/update_user_roles_logic.h"

namespace velk::logic::user::relation {

// Nothing stands behind this route: it answers success with neither a record nor an error.
Answer<types::UpdateUserRolesResponse> UpdateUserRolesLogic::UpdateUserRoles(const types::UpdateUserRolesRequest&) {
  return NoOperation;
}

}  // namespace velk::logic::user::relation
