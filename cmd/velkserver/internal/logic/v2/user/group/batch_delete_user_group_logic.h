/*
 * Declares the batch delete route for user groups; its implementation returns NoOperation without
 * reading the request, so no group is removed.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_group.h"

namespace velk::logic::user::group {

class BatchDeleteUserGroupLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchDeleteUserGroupResponse> BatchDeleteUserGroup(const types::BatchDeleteUserGroupRequest& req);
};

}  // namespace velk::logic::user::group
