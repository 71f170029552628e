/*
 * Lists peripheral groups by filter and page. The request's filter and paging are converted, the
 * service returns the groups with a total, and each group is converted into the answer.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/list_terminal_peripheral_groups_logic.h"

#include "cmd/velkserver/internal/convert/terminal_ops.h"
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/peripheral_service.h"
#include "pkg/service/peripheral/terminal_peripheral_service.h"

namespace velk::logic::terminal::peripheral {

Answer<types::ListTerminalPeripheralGroupsResponse> ListTerminalPeripheralGroupsLogic::ListTerminalPeripheralGroups(
    const types::ListTerminalPeripheralGroupsRequest& req) {
  auto log = MethodLogger("ListTerminalPeripheralGroups", req);
  auto svc = PeripheralService(svcCtx);
  if (!svc) return Fail(svc.error());
  auto filter = apiconvert::ApiPeripheralGroupFilter2Entity(&req);
  auto paging = apiconvert::ApiPagingConfig2Entity(&req.paging);
  log.Debug("invoke TerminalPeripheralService.ListGroupsByFilter");
  // An empty filter or paging is passed as a null pointer. Otherwise the pointer refers to the
  // local above, which stays alive for the whole call.
  auto listed = (*svc)->ListGroupsByFilter(ctx, filter ? &*filter : nullptr, paging ? &*paging : nullptr);
  if (!listed) {
    log.Error("invoke TerminalPeripheralService.ListGroupsByFilter failed, err:" + listed.error().Text());
    return Fail(listed.error());
  }
  auto& [groups, total] = *listed;
  log.Debug("invoke TerminalPeripheralService.ListGroupsByFilter success, total:" + std::to_string(total));
  types::ListTerminalPeripheralGroupsResponse out;
  out.total = total;
  // Here count is the number of groups in this answer, while total is the service's own figure: 20
  // groups returned with a total of 45 give count 20.
  out.count = static_cast<int64_t>(groups.size());
  out.peripherals.reserve(groups.size());
  for (const auto& g : groups) out.peripherals.push_back(*apiconvert::EntityPeripheralGroup2Api(&g));
  return out;
}

}  // namespace velk::logic::terminal::peripheral
