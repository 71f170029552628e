/*
 * Hands all terminal ids of the request to the management service in one call and converts the
 * batch result for the API.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/basic/batch_delete_terminal_logic.h"

#include "cmd/velkserver/internal/convert/batch.h"
#include "cmd/velkserver/internal/logic/v2/terminal/basic/basic_services.h"

namespace velk::logic::terminal::basic {

Answer<types::BatchDeleteTerminalResponse> BatchDeleteTerminalLogic::BatchDeleteTerminal(
    const types::BatchDeleteTerminalRequest& req) {
  auto log = MethodLogger("BatchDeleteTerminal");
  log.Debug("invoke TerminalService.BatchDeleteTerminal");
  auto service = TerminalService(svcCtx);
  if (!service) return Fail(service.error());
  auto batch = (*service)->BatchDeleteTerminal(ctx, req.terminal_ids);
  if (!batch) {
    log.Error("invoke TerminalService.BatchDeleteTerminal failed,err:" + batch.error().Text());
    return Fail(batch.error());
  }
  // A call that failed as a whole has returned above; what the service reports from inside a
  // successful call travels in the response. get() only lends the pointer, and batch stays the
  // owner during the conversion.
  types::BatchDeleteTerminalResponse resp;
  resp.response = apiconvert::EntityBatchError2API(ctx, batch->get());
  return resp;
}

}  // namespace velk::logic::terminal::basic
