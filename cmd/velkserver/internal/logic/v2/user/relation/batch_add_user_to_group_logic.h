/*
 * Declares the endpoint class that takes a BatchAddUserToGroup request and returns an Answer,
 * constructed in the same way as LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_relation.h"

namespace velk::logic::user::relation {

class BatchAddUserToGroupLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchAddUserToGroupResponse> BatchAddUserToGroup(const types::BatchAddUserToGroupRequest& req);
};

}  // namespace velk::logic::user::relation
