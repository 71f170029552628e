/*
 * Declares the batch route for changing user group roles; success here implies no change, because
 * the implementation only returns NoOperation.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_group.h"

namespace velk::logic::user::group {

class BatchUpdateUserGroupRolesLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchUpdateUserGroupRolesResponse> BatchUpdateUserGroupRoles(
      const types::BatchUpdateUserGroupRolesRequest& req);
};

}  // namespace velk::logic::user::group
