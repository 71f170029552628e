#include "cmd/velkserver/internal/logic/v2/user/relation/batch_add_user_to_group_by_account_logic.h"

namespace velk::logic::user::relation {

// Accounts are not resolved to users here: the route answers an empty batch record and changes
// nothing.
Answer<types::BatchAddUserToGroupByAccountResponse> BatchAddUserToGroupByAccountLogic::BatchAddUserToGroupByAccount(
    const types::BatchAddUserToGroupByAccountRequest&) {
  MethodLogger("BatchAddUserToGroupByAccount").Debug("do BatchAddUserToGroupByAccount...");
  return types::BatchAddUserToGroupByAccountResponse{};
}

}  // namespace velk::logic::user::relation
