/*
 * Lists terminal groups by an optional filter, one page at a time, and converts each group for the
 * response.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/group/list_terminal_group_by_filter_logic.h"

#include "cmd/velkserver/internal/convert/terminal.h"
#include "cmd/velkserver/internal/convert/terminal_ops.h"
#include "cmd/velkserver/internal/logic/v2/terminal/group/group_service.h"

namespace velk::logic::terminal::group {

// The filter's creator condition is accepted and not used.
Answer<types::ListTerminalGroupByFilterResponse> ListTerminalGroupByFilterLogic::ListTerminalGroupByFilter(
    const types::ListTerminalGroupByFilterRequest& req) {
  auto log = MethodLogger("ListTerminalGroupByFilter", req);
  auto service = GroupService(svcCtx);
  if (!service) return Fail(service.error());
  // When the converter yields no paging, a default-constructed Paging takes its place.
  entity::Paging paging = apiconvert::ApiPagingConfig2Entity(&req.paging).value_or(entity::Paging{});
  // The filter is optional in the request; an absent one reaches the converter as a null pointer.
  auto filter = apiconvert::ApiGroupFilter2Entity(req.filter ? &*req.filter : nullptr);
  log.Debug("invoke TerminalGroupService.ListGroupByFilter");
  auto page = (*service)->ListGroupByFilter(ctx, filter, paging);
  if (!page) {
    log.Error("invoke TerminalGroupService.ListGroupByFilter failed, err:" + page.error().Text());
    return Fail(page.error());
  }
  auto& [groups, total] = *page;
  if (DebugOn()) {
    log.Debug("invoke TerminalGroupService.ListGroupByFilter success, count:" + std::to_string(groups.size()) +
              " total:" + std::to_string(total));
  }
  types::ListTerminalGroupByFilterResponse resp;
  // total is the service's figure, while count is the size of the returned list. With a total of
  // 25 and 10 groups returned, the response says total 25, count 10.
  resp.total = total;
  resp.count = static_cast<int64_t>(groups.size());
  resp.groups.reserve(groups.size());
  // &g is never null, and each converted group is dereferenced and appended in the service's
  // order.
  for (const auto& g : groups) resp.groups.push_back(*apiconvert::EntityTerminalGroup2Api(&g));
  return resp;
}

}  // namespace velk::logic::terminal::group
