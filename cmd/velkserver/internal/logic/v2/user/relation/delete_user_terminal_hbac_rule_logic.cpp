#include "cmd/velkserver/internal/logic/v2/user/relation/delete_user_terminal_hbac_rule_logic.h"

namespace velk::logic::user::relation {

// Nothing stands behind this route; unlike its neighbours it answers an empty record ({}).
Answer<types::DeleteUserTerminalHbacRuleResponse> DeleteUserTerminalHbacRuleLogic::DeleteUserTerminalHbacRule(
    const types::DeleteUserTerminalHbacRuleRequest&) {
  return types::DeleteUserTerminalHbacRuleResponse{};
}

}  // namespace velk::logic::user::relation
