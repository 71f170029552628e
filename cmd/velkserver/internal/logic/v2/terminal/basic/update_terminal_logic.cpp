#include "cmd/velkserver/internal/logic/v2/terminal/basic/update_terminal_logic.h"

namespace velk::logic::terminal::basic {

Answer<types::UpdateTerminalResponse> UpdateTerminalLogic::UpdateTerminal(const types::UpdateTerminalRequest& req) {
  // Deliberately a stub: success without data, and no terminal changes.
  (void)req;
  return NoOperation;
}

}  // namespace velk::logic::terminal::basic
