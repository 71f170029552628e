/*
 * Declares the endpoint class for DeleteUserTerminalHbacRule, whose handler ignores the request
 * and answers an empty record without deleting anything.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_relation.h"

namespace velk::logic::user::relation {

class DeleteUserTerminalHbacRuleLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::DeleteUserTerminalHbacRuleResponse> DeleteUserTerminalHbacRule(
      const types::DeleteUserTerminalHbacRuleRequest& req);
};

}  // namespace velk::logic::user::relation
