/*
 * Declares deletion of a single user group by id; success is signalled by a response without group
 * data.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_group.h"

namespace velk::logic::user::group {

class DeleteUserGroupLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::DeleteUserGroupResponse> DeleteUserGroup(const types::DeleteUserGroupRequest& req);
};

}  // namespace velk::logic::user::group
