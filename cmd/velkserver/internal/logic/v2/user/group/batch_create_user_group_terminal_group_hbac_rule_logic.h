/*
 * Offers batch creation of HBAC rules between user groups and terminal groups as one method on a
 * class without fields of its own.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_group.h"

namespace velk::logic::user::group {

class BatchCreateUserGroupTerminalGroupHbacRuleLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchCreateUserGroupTerminalGroupHbacRuleResponse> BatchCreateUserGroupTerminalGroupHbacRule(
      const types::BatchCreateUserGroupTerminalGroupHbacRuleRequest& req);
};

}  // namespace velk::logic::user::group
