#include "cmd/velkserver/internal/logic/v2/user/relation/batch_remove_user_from_organization_logic.h"

namespace velk::logic::user::relation {

// Nothing stands behind this route: it answers success with neither a record nor an error.
Answer<types::BatchRemoveUserFromOrganizationResponse>
BatchRemoveUserFromOrganizationLogic::BatchRemoveUserFromOrganization(
    const types::BatchRemoveUserFromOrganizationRequest&) {
  return NoOperation;
}

}  // namespace velk::logic::user::relation
