/*
 * Lists the processes found in the software runtime records that match the request. The runtime
 * service returns a page of records, and the processes of each are appended to one flat list, in
 * record order.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/basic/list_terminal_process_info_logic.h"

#include "cmd/velkserver/internal/convert/terminal.h"
#include "cmd/velkserver/internal/convert/terminal_ops.h"
#include "cmd/velkserver/internal/logic/v2/terminal/basic/basic_services.h"

namespace velk::logic::terminal::basic {

Answer<types::ListTerminalProcessInfoResponse> ListTerminalProcessInfoLogic::ListTerminalProcessInfo(
    const types::ListTerminalProcessInfoRequest& req) {
  auto log = MethodLogger("ListTerminalProcessInfo", req);
  auto filter = apiconvert::ApiTerminalSoftwareRuntimeFilter2Entity(&req);
  entity::Paging paging = apiconvert::ApiPagingConfig2Entity(&req.paging).value_or(entity::Paging{});
  log.Debug("invoke TerminalRuntimeService.ListTerminalSoftwareRuntimeByFilter, req:" + req.terminal_id);
  auto service = RuntimeService(svcCtx);
  if (!service) return Fail(service.error());
  // A filter without a value is passed as null, while paging is always given, if need be with its
  // defaults.
  auto page = (*service)->ListTerminalSoftwareRuntimeByFilter(ctx, filter ? &*filter : nullptr, &paging);
  if (!page) {
    log.Error("invoke TerminalRuntimeService.ListTerminalSoftwareRuntimeByFilter failed, err:" + page.error().Text());
    return Fail(page.error());
  }
  types::ListTerminalProcessInfoResponse resp;
  for (const auto& r : page->first)
    for (auto& p : apiconvert::EntityTerminalProcessInfo2Api(r)) resp.infos.push_back(std::move(p));
  // count is the number of processes, not of records: two records with 30 and 12 processes give
  // 42. total is passed on from the service and need not match it.
  resp.count = static_cast<int64_t>(resp.infos.size());
  resp.total = page->second;
  return resp;
}

}  // namespace velk::logic::terminal::basic
