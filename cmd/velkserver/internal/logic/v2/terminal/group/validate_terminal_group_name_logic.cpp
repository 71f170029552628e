#include "cmd/velkserver/internal/logic/v2/terminal/group/validate_terminal_group_name_logic.h"

namespace velk::logic::terminal::group {

// No name check stands behind this route: the operation answers neither a record nor an error.
Answer<types::ValidateTerminalGroupNameResponse> ValidateTerminalGroupNameLogic::ValidateTerminalGroupName(
    const types::ValidateTerminalGroupNameRequest&) {
  return NoOperation;
}

}  // namespace velk::logic::terminal::group
