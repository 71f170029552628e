/*
 * Declares the role update route for a user group; its implementation returns NoOperation and
 * leaves the roles untouched.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_group.h"

namespace velk::logic::user::group {

class UpdateUserGroupRolesLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::UpdateUserGroupRolesResponse> UpdateUserGroupRoles(const types::UpdateUserGroupRolesRequest& req);
};

}  // namespace velk::logic::user::group
