/*
 * Declares the update of one user group's name and comment, answering with a group or an error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_group.h"

namespace velk::logic::user::group {

class UpdateUserGroupLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::UpdateUserGroupResponse> UpdateUserGroup(const types::UpdateUserGroupRequest& req);
};

}  // namespace velk::logic::user::group
