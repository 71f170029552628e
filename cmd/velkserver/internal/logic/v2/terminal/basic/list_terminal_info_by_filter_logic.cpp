/*
 * Lists one page of terminals that match a filter, each joined with its details. Before the query
 * the filter is rewritten in place: a fuzzy group name becomes group ids, and the wish for
 * terminals without an organization becomes the default organization's id. The management service
 * then returns the page, and QueryTerminalInfos fills in the details.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/basic/list_terminal_info_by_filter_logic.h"

#include <string>
#include <utility>

#include "cmd/velkserver/internal/config/config.h"
#include "cmd/velkserver/internal/convert/terminal.h"
#include "cmd/velkserver/internal/convert/terminal_ops.h"
#include "cmd/velkserver/internal/logic/v2/terminal/basic/basic_services.h"
#include "cmd/velkserver/internal/logic/v2/terminal/basic/list_terminal_infos.h"
#include "cmd/velkserver/internal/svc/group_services.h"
#include "framework/record/log.h"
#include "pkg/entity/error_code.h"
#include "pkg/entity/organization.h"
#include "pkg/service/group/terminal_group_service.h"

namespace velk::logic::terminal::basic {

namespace {
// Lets callers skip building costly log text and attributes when debug logging is off.
bool DebugOn() { return framework::logger::Default().Enabled(framework::logger::Level::Debug); }
}  // namespace

Answer<types::ListTerminalInfoByFilterResponse> ListTerminalInfoByFilterLogic::ListTerminalInfoByFilter(
    const types::ListTerminalInfoByFilterRequest& req) {
  auto log = MethodLogger("ListTerminalInfoByFilter");
  if (DebugOn()) log.Debug("list terminal info by filter", {framework::record::LogAttr("req", req)});

  auto terminals = TerminalService(svcCtx);
  if (!terminals) return Fail(terminals.error());

  entity::Paging paging = apiconvert::ApiPagingConfig2Entity(&req.paging).value_or(entity::Paging{});
  auto filter = apiconvert::ApiTerminalFilter2Entity(req.filter ? &*req.filter : nullptr);

  // This pointer and organization_filter below point into filter, so changes made through them are
  // part of what ListTerminalByFilter receives. Do not reassign filter while they are in use.
  auto* group_filter = filter && filter->GroupFilter ? &*filter->GroupFilter : nullptr;
  if (group_filter != nullptr && group_filter->GroupNameFilterFuzzy) {
    // The group service is needed only for a group name, so a context without it can still serve
    // the other filters.
    service::TerminalGroupService* groups = svcCtx.Groups ? svcCtx.Groups->TerminalGroupService.get() : nullptr;
    if (groups == nullptr) return Fail(entity::ServerInternalError);
    entity::TerminalGroupFilter by_name;
    by_name.NameFilterFuzzy = group_filter->GroupNameFilterFuzzy;
    auto found = groups->ListGroupByFilter(ctx, by_name, entity::Paging{});
    if (!found) {
      log.Error("invoke TerminalGroupService.ListGroupByFilter failed, err:" + found.error().Text() + " ");
      return Fail(found.error());
    }
    if (!found->first.empty()) {
      // Groups found by name join the ids already in the request: with [g1] given and g2 and g3
      // found, the filter holds [g1 g2 g3]. The optional list must be created before the first
      // push.
      auto& ids = group_filter->GroupIds;
      if (!ids) ids.emplace();
      for (const auto& g : found->first) ids->push_back(g.Id);
    }
    // A name that names no group leaves an in-groups condition without groups, which no terminal
    // meets; sent on, the empty condition would list every terminal instead.
    if ((!group_filter->GroupIds || group_filter->GroupIds->empty()) &&
        group_filter->MatchMode == entity::TerminalGroupRelationMatchMode::InGroups) {
      log.Debug("no group matches the group name, the page is empty");
      return types::ListTerminalInfoByFilterResponse{};
    }
  }

  auto* organization_filter = filter && filter->OrganizationFilter ? &*filter->OrganizationFilter : nullptr;
  // An unset flag counts as false. When it is true, the configured default organization is added
  // to the ids, so a filter on [o1] asks for o1 and the default one.
  if (organization_filter != nullptr && organization_filter->NeedNoneOrganization.value_or(false)) {
    auto& ids = organization_filter->OrganizationIds;
    if (!ids) ids.emplace();
    ids->push_back(svcCtx.Config->Application.DefaultOrganizationId);
  }

  // The group ids are printed separately because the logged req.filter is the request's own
  // filter, without the ids added above.
  if (DebugOn()) {
    std::string group_ids;
    if (group_filter != nullptr && group_filter->GroupIds) {
      for (const auto& id : *group_filter->GroupIds) group_ids += (group_ids.empty() ? "" : " ") + id;
    }
    log.Debug("invoke TerminalManagementService.ListTerminalByFilter, offset:" + std::to_string(paging.Offset) +
                  " limit:" + std::to_string(paging.Limit) + " groupIds:[" + group_ids + "]",
              {framework::record::LogAttr("filter", req.filter)});
  }
  auto page = (*terminals)->ListTerminalByFilter(ctx, filter, paging);
  if (!page) {
    log.Error("invoke TerminalManagementService.ListTerminalByFilter failed, err:" + page.error().Text() + " ");
    return Fail(page.error());
  }
  auto& [list, total] = *page;

  types::ListTerminalInfoByFilterResponse resp;
  // total is the service's number, while count covers just the terminals on this page: a total of
  // 45 with 20 terminals returned gives total 45 and count 20.
  resp.total = total;
  resp.count = static_cast<int64_t>(list.size());
  // An empty page has no ids to look up, so the detail lookups are skipped.
  if (!list.empty()) {
    auto infos = QueryTerminalInfos(ctx, log, svcCtx, list);
    if (!infos) {
      log.Error("invoke queryTerminalInfos failed,err:" + infos.error().Text());
      return Fail(infos.error());
    }
    resp.terminal_infos = std::move(*infos);
  }
  return resp;
}

}  // namespace velk::logic::terminal::basic
