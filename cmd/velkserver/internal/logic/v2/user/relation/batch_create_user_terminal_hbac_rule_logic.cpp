#include "cmd/velkserver/internal/logic/v2/user/relation/batch_create_user_terminal_hbac_rule_logic.h"

namespace velk::logic::user::relation {

// Nothing stands behind this route: it answers success with neither a record nor an error.
Answer<types::BatchCreateUserTerminalHbacRuleResponse>
BatchCreateUserTerminalHbacRuleLogic::BatchCreateUserTerminalHbacRule(
    const types::BatchCreateUserTerminalHbacRuleRequest&) {
  return NoOperation;
}

}  // namespace velk::logic::user::relation
