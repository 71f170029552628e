/*
 * Declares creation of a single user group, answering with the created group or the error that
 * prevented it.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_group.h"

namespace velk::logic::user::group {

class CreateUserGroupLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::CreateUserGroupResponse> CreateUserGroup(const types::CreateUserGroupRequest& req);
};

}  // namespace velk::logic::user::group
