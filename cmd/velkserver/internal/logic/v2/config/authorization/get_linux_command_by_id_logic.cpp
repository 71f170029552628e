#include "cmd/velkserver/internal/logic/v2/config/authorization/get_linux_command_by_id_logic.h"

namespace velk::logic::config::authorization {

// No store of Linux commands, permissions or roles stands behind this route: the operation answers
// neither a record nor an error.
Answer<types::GetLinuxCommandByIdResponse> GetLinuxCommandByIdLogic::GetLinuxCommandById(
    const types::GetLinuxCommandByIdRequest&) {
  return NoOperation;
}

}  // namespace velk::logic::config::authorization
