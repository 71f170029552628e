/*
 * Declares the user group name validation route; since the implementation returns NoOperation, a
 * successful answer does not show the name was checked.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_group.h"

namespace velk::logic::user::group {

class ValidateUserGroupNameLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ValidateUserGroupNameResponse> ValidateUserGroupName(const types::ValidateUserGroupNameRequest& req);
};

}  // namespace velk::logic::user::group
