#include "cmd/velkserver/internal/logic/v2/config/authorization/list_linux_command_by_filter_logic.h"

namespace velk::logic::config::authorization {

// No store of Linux commands, permissions or roles stands behind this route: the operation answers
// neither a record nor an error.
Answer<types::ListLinuxCommandByFilterResponse> ListLinuxCommandByFilterLogic::ListLinuxCommandByFilter(
    const types::ListLinuxCommandByFilterRequest&) {
  return NoOperation;
}

}  // namespace velk::logic::config::authorization
