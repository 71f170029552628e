/*
 * Exposes batch deletion of HBAC rules between user groups and terminal groups, reporting the
 * outcome as a response or an error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_group.h"

namespace velk::logic::user::group {

class BatchDeleteUserGroupTerminalGroupHbacRuleLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchDeleteUserGroupTerminalGroupHbacRuleResponse> BatchDeleteUserGroupTerminalGroupHbacRule(
      const types::BatchDeleteUserGroupTerminalGroupHbacRuleRequest& req);
};

}  // namespace velk::logic::user::group
