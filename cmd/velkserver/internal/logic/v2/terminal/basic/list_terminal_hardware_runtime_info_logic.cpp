/*
 * Lists hardware runtime records that match the request and converts them one by one for the API.
 * The request itself is turned into the entity filter, and the service call gets no paging.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/basic/list_terminal_hardware_runtime_info_logic.h"

#include "cmd/velkserver/internal/convert/terminal.h"
#include "cmd/velkserver/internal/convert/terminal_ops.h"
#include "cmd/velkserver/internal/logic/v2/terminal/basic/basic_services.h"

namespace velk::logic::terminal::basic {

Answer<types::ListTerminalHardwareRuntimeInfoResponse>
ListTerminalHardwareRuntimeInfoLogic::ListTerminalHardwareRuntimeInfo(
    const types::ListTerminalHardwareRuntimeInfoRequest& req) {
  auto log = MethodLogger("ListTerminalHardwareRuntimeInfo", req);
  auto filter = apiconvert::ApiTerminalHardwareRuntimeFilter2Entity(&req);
  log.Debug("invoke TerminalRuntimeService.ListTerminalHardwareRuntimeByFilter, req:" + req.terminal_id);
  auto service = RuntimeService(svcCtx);
  if (!service) return Fail(service.error());
  // The converted filter is optional: when it holds no value the service gets a null pointer
  // instead of an empty filter.
  auto page = (*service)->ListTerminalHardwareRuntimeByFilter(ctx, filter ? &*filter : nullptr, nullptr);
  if (!page) {
    log.Error("invoke TerminalRuntimeService.ListTerminalHardwareRuntimeByFilter failed, err:" + page.error().Text());
    return Fail(page.error());
  }
  types::ListTerminalHardwareRuntimeInfoResponse resp;
  // The count is the number the service returned beside the list, not one taken from the converted
  // infos.
  resp.count = page->second;
  for (const auto& r : page->first) resp.infos.push_back(apiconvert::EntityTerminalHardRuntime2Api(r));
  return resp;
}

}  // namespace velk::logic::terminal::basic
