/*
 * Declares a batch-create route for HBAC rules between user groups and terminals; its
 * implementation ignores the request and returns NoOperation, so no rule is created.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_group.h"

namespace velk::logic::user::group {

class BatchCreateUserGroupTerminalHbacRuleLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchCreateUserGroupTerminalHbacRuleResponse> BatchCreateUserGroupTerminalHbacRule(
      const types::BatchCreateUserGroupTerminalHbacRuleRequest& req);
};

}  // namespace velk::logic::user::group
