/*
 * Declares batch deletion of HBAC rules between user groups and terminals, on a class that holds
 * only what LogicBase gives it.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_group.h"

namespace velk::logic::user::group {

class BatchDeleteUserGroupTerminalHbacRuleLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchDeleteUserGroupTerminalHbacRuleResponse> BatchDeleteUserGroupTerminalHbacRule(
      const types::BatchDeleteUserGroupTerminalHbacRuleRequest& req);
};

}  // namespace velk::logic::user::group
