/*
 * Looks up the hardware metadata of one terminal in the runtime service and converts it to its API
 * form. An unavailable service or a failed lookup ends the request with that error.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/basic/get_terminal_hardware_meta_info_logic.h"

#include "cmd/velkserver/internal/convert/terminal_ops.h"
#include "cmd/velkserver/internal/logic/v2/terminal/basic/basic_services.h"

namespace velk::logic::terminal::basic {

Answer<types::GetTerminalHardwareMetaInfoResponse> GetTerminalHardwareMetaInfoLogic::GetTerminalHardwareMetaInfo(
    const types::GetTerminalHardwareMetaInfoRequest& req) {
  auto log = MethodLogger("GetTerminalHardwareMetaInfo", req);
  log.Debug("invoke TerminalRuntimeService.GetTerminalHardwareMetaById, req:" + req.terminal_id);
  auto service = RuntimeService(svcCtx);
  if (!service) return Fail(service.error());
  auto meta = (*service)->GetTerminalHardwareMetaById(ctx, req.terminal_id);
  if (!meta) {
    log.Error("invoke TerminalRuntimeService.GetTerminalHardwareMetaById failed, err:" + meta.error().Text());
    return Fail(meta.error());
  }
  types::GetTerminalHardwareMetaInfoResponse resp;
  // The converter takes a pointer into meta, so meta has to stay alive until the conversion is
  // done.
  resp.meta = apiconvert::EntityMeta2Api(&*meta);
  return resp;
}

}  // namespace velk::logic::terminal::basic
