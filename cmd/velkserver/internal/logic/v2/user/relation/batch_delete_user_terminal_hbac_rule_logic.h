/*
 * Declares the endpoint class for BatchDeleteUserTerminalHbacRule, whose handler ignores the
 * request and returns NoOperation, so it deletes no rule.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_relation.h"

namespace velk::logic::user::relation {

class BatchDeleteUserTerminalHbacRuleLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchDeleteUserTerminalHbacRuleResponse> BatchDeleteUserTerminalHbacRule(
      const types::BatchDeleteUserTerminalHbacRuleRequest& req);
};

}  // namespace velk::logic::user::relation
