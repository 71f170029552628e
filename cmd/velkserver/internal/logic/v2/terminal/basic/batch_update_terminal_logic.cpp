#include "cmd/velkserver/internal/logic/v2/terminal/basic/batch_update_terminal_logic.h"

namespace velk::logic::terminal::basic {

Answer<types::BatchUpdateTerminalResponse> BatchUpdateTerminalLogic::BatchUpdateTerminal(
    const types::BatchUpdateTerminalRequest& req) {
  // Deliberately a stub: success without data, and no terminal changes.
  (void)req;
  return NoOperation;
}

}  // namespace velk::logic::terminal::basic
