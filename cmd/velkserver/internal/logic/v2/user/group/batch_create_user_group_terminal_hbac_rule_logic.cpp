#include "cmd/velkserver/internal/logic/v2/user/group/batch_create_user_group_terminal_hbac_rule_logic.h"

namespace velk::logic::user::group {

// Nothing stands behind this route: it answers success with neither a record nor an error.
Answer<types::BatchCreateUserGroupTerminalHbacRuleResponse>
BatchCreateUserGroupTerminalHbacRuleLogic::BatchCreateUserGroupTerminalHbacRule(
    const types::BatchCreateUserGroupTerminalHbacRuleRequest&) {
  return NoOperation;
}

}  // namespace velk::logic::user::group
