#include "cmd/velkserver/internal/logic/v2/user/relation/list_terminal_object_by_user_id_logic.h"

namespace velk::logic::user::relation {

// Nothing stands behind this route: it answers success with neither a record nor an error.
Answer<types::ListTerminalObjectByUserIdResponse> ListTerminalObjectByUserIdLogic::ListTerminalObjectByUserId(
    const types::ListTerminalObjectByUserIdRequest&) {
  return NoOperation;
}

}  // namespace velk::logic::user::relation
