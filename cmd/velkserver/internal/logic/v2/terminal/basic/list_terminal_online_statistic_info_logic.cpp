/*
 * Lists one page of online samples from the runtime service, narrowed by an optional time filter,
 * and converts them for the API. The filter and paging are locals passed by address, so the
 * service always gets both, even if the request sets neither.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/basic/list_terminal_online_statistic_info_logic.h"

#include "cmd/velkserver/internal/convert/terminal.h"
#include "cmd/velkserver/internal/convert/terminal_ops.h"
#include "cmd/velkserver/internal/logic/v2/terminal/basic/basic_services.h"

namespace velk::logic::terminal::basic {

Answer<types::ListTerminalOnlineStatisticInfoResponse>
ListTerminalOnlineStatisticInfoLogic::ListTerminalOnlineStatisticInfo(
    const types::ListTerminalOnlineStatisticInfoRequest& req) {
  auto log = MethodLogger("ListTerminalOnlineStatisticInfo", req);
  entity::TerminalOnlineSamplingFilter filter;
  filter.TimeFilter = apiconvert::ApiTimeFilter2Entity(req.filter ? &*req.filter : nullptr);
  entity::Paging paging = apiconvert::ApiPagingConfig2Entity(&req.paging).value_or(entity::Paging{});
  log.Debug("invoke TerminalRuntimeService.ListTerminalOnlineSamplingByFilter");
  auto service = RuntimeService(svcCtx);
  if (!service) return Fail(service.error());
  auto page = (*service)->ListTerminalOnlineSamplingByFilter(ctx, &filter, &paging);
  if (!page) {
    log.Error("invoke TerminalRuntimeService.ListTerminalOnlineSamplingByFilter failed, err:" + page.error().Text());
    return Fail(page.error());
  }
  types::ListTerminalOnlineStatisticInfoResponse resp;
  // A sample whose conversion yields nothing is left out of the answer.
  for (const auto& s : page->first)
    if (auto d = apiconvert::EntityTerminalOnline2Api(&s)) resp.datas.push_back(std::move(*d));
  // Counted after the conversion, so left-out samples are not included, whereas total is the
  // service's own number. With 10 samples of which 1 is left out, count is 9.
  resp.count = static_cast<int64_t>(resp.datas.size());
  resp.total = page->second;
  return resp;
}

}  // namespace velk::logic::terminal::basic
