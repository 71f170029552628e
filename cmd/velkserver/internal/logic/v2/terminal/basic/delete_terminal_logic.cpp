/*
 * Deletes one terminal by its id through the management service and answers success with NoData,
 * since there is nothing to send back. An unavailable service ends the request before the
 * deletion, and a failed deletion is logged and its error passed on unchanged.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/basic/delete_terminal_logic.h"

#include "cmd/velkserver/internal/logic/v2/terminal/basic/basic_services.h"

namespace velk::logic::terminal::basic {

Answer<types::DeleteTerminalResponse> DeleteTerminalLogic::DeleteTerminal(const types::DeleteTerminalRequest& req) {
  auto log = MethodLogger("DeleteTerminal", req);
  log.Debug("invoke TerminalManagementService.DeleteTerminal, req:" + req.terminal_id);
  auto service = TerminalService(svcCtx);
  if (!service) return Fail(service.error());
  if (auto st = (*service)->DeleteTerminal(ctx, req.terminal_id); !st) {
    log.Error("invoke TerminalManagementService.DeleteTerminal failed, err:" + st.error().Text() + " ");
    return Fail(st.error());
  }
  return NoData;
}

}  // namespace velk::logic::terminal::basic
