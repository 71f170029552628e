/*
 * Declares the endpoint class for BatchCreateUserTerminalHbacRule, whose handler ignores the
 * request and returns NoOperation, so it creates no rule.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_relation.h"

namespace velk::logic::user::relation {

class BatchCreateUserTerminalHbacRuleLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchCreateUserTerminalHbacRuleResponse> BatchCreateUserTerminalHbacRule(
      const types::BatchCreateUserTerminalHbacRuleRequest& req);
};

}  // namespace velk::logic::user::relation
