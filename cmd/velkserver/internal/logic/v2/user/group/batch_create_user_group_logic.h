/*
 * Declares the handler that takes a batch request to create user groups and answers with a
 * response or an error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_group.h"

namespace velk::logic::user::group {

class BatchCreateUserGroupLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchCreateUserGroupResponse> BatchCreateUserGroup(const types::BatchCreateUserGroupRequest& req);
};

}  // namespace velk::logic::user::group
