/*
 * Declares the lookup of a user group's roles by group id; the implementation returns NoOperation
 * and looks up no roles.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_group.h"

namespace velk::logic::user::group {

class ListUserGroupRolesByGroupIdLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListUserGroupRolesByGroupIdResponse> ListUserGroupRolesByGroupId(
      const types::ListUserGroupRolesByGroupIdRequest& req);
};

}  // namespace velk::logic::user::group
