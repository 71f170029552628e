/*
 * Declares the handler for deleting an HBAC rule between a user group and a terminal, answering
 * with a response or an error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_group.h"

namespace velk::logic::user::group {

class DeleteUserGroupTerminalHbacRuleLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::DeleteUserGroupTerminalHbacRuleResponse> DeleteUserGroupTerminalHbacRule(
      const types::DeleteUserGroupTerminalHbacRuleRequest& req);
};

}  // namespace velk::logic::user::group
