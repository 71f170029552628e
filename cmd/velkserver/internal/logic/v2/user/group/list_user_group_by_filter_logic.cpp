/*
 * Lists user groups, optionally narrowed by name filters and paged, and converts each one for the
 * API. Request options are translated to entity types before the single service call, whose result
 * pairs the groups found with a total.
 */
#include "cmd/velkserver/internal/logic/v2/user/group/list_user_group_by_filter_logic.h"

#include "cmd/velkserver/internal/convert/user.h"
#include "cmd/velkserver/internal/svc/user_group_services.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/user_group/terminal_user_group_service.h"

namespace velk::logic::user::group {

// A request without paging reads every group: the service always gets a paging record, zeros then.
Answer<types::ListUserGroupByFilterResponse> ListUserGroupByFilterLogic::ListUserGroupByFilter(
    const types::ListUserGroupByFilterRequest& req) {
  auto log = MethodLogger("ListUserGroupByFilter");
  auto* groups = svcCtx.UserGroups->TerminalUserGroupService.get();
  if (groups == nullptr) return Fail(entity::ServerInternalError);

  // Stays empty when the request has no filter, which keeps that case distinct from a filter whose
  // name list is empty.
  std::optional<entity::TerminalUserGroupFilter> filter;
  if (req.filter) filter = entity::TerminalUserGroupFilter{.NameFilters = req.filter->name_filter};
  entity::Paging paging;
  if (req.paging) paging = entity::Paging{.Offset = req.paging->offset, .Limit = req.paging->limit};
  log.Debug("invoke TerminalUserGroupService.ListUserGroupByFilter");
  auto listed = groups->ListUserGroupByFilter(ctx, filter, paging);
  if (!listed) {
    log.Error("invoke TerminalUserGroupService.ListUserGroupByFilter failed, err:" + listed.error().Text());
    return Fail(listed.error());
  }
  auto& [found, total] = *listed;
  log.Debug("invoke TerminalUserGroupService.ListUserGroupByFilter success, total:" + std::to_string(total));
  types::ListUserGroupByFilterResponse resp;
  resp.total = total;
  // The total comes from the service, while count covers only the groups returned here: 10 groups
  // with a reported total of 25 give count 10 and total 25.
  resp.count = static_cast<int64_t>(found.size());
  resp.groups.reserve(found.size());
  for (const auto& g : found) resp.groups.push_back(*apiconvert::EntityUserGroup2Api(&g));
  return resp;
}

}  // namespace velk::logic::user::group
