#include "cmd/velkserver/internal/logic/v2/user/relation/batch_delete_user_terminal_hbac_rule_logic.h"

namespace velk::logic::user::relation {

// Nothing stands behind this route: it answers success with neither a record nor an error.
Answer<types::BatchDeleteUserTerminalHbacRuleResponse>
BatchDeleteUserTerminalHbacRuleLogic::BatchDeleteUserTerminalHbacRule(
    const types::BatchDeleteUserTerminalHbacRuleRequest&) {
  return NoOperation;
}

}  // namespace velk::logic::user::relation
