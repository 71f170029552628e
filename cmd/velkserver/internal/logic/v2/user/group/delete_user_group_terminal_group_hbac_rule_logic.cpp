#include "cmd/velkserver/internal/logic/v2/user/group/delete_user_group_terminal_group_hbac_rule_logic.h"

namespace velk::logic::user::group {

// Nothing stands behind this route: it answers success with neither a record nor an error.
Answer<types::DeleteUserGroupTerminalGroupHbacRuleResponse>
DeleteUserGroupTerminalGroupHbacRuleLogic::DeleteUserGroupTerminalGroupHbacRule(
    const types::DeleteUserGroupTerminalGroupHbacRuleRequest&) {
  return NoOperation;
}

}  // namespace velk::logic::user::group
