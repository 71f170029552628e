/*
 * Lists interfaces by an optional filter and optional paging, and can add the groups they belong
 * to. The first service call yields the page and the total, from which the response is filled. If
 * group details are asked for, the distinct group ids of that page drive a second call on the same
 * service. Both calls pass their errors on to the caller.
 */
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/list_api_interface_by_filter_logic.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "cmd/velkserver/internal/convert/application.h"
#include "cmd/velkserver/internal/convert/application_ops.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/api_interface_service_of.h"
#include "framework/record/write.h"

namespace velk::logic::application::apiinterface {

// With "need_group_detail_info" the groups of the listed interfaces are looked up in one call; a
// failed lookup fails the whole answer.
Answer<types::ListApiInterfaceByFilterResponse> ListApiInterfaceByFilterLogic::ListApiInterfaceByFilter(
    const types::ListApiInterfaceByFilterRequest& req) {
  auto log = MethodLogger("ListApiInterfaceByFilter").With({framework::logger::String("service", "ListApiInterfaceByFilterLogic")});
  // Stays empty when the request has no filter; the service is then given a null pointer and the
  // log line shows "null".
  std::optional<entity::ApiInterfaceFilter> filter;
  if (req.filter) filter = apiconvert::ApiApiInterfaceFilter2Entity(&*req.filter);
  entity::Paging paging;
  if (req.paging) paging = {req.paging->offset, req.paging->limit};
  log.Debug("invoke ApiInterfaceService.ListApiInterfaceByFilter, filter:" +
            (filter ? framework::record::ToLogJson(*filter) : std::string("null")));
  auto svc = ApiInterfaceServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  // The filter and paging are passed as pointers to locals, which outlive the call. Paging is
  // never null here: without it in the request, a default one is passed.
  auto page = (*svc)->ListApiInterfaceByFilter(ctx, filter ? &*filter : nullptr, &paging);
  if (!page) {
    log.Error("invoke ApiInterfaceService.ListApiInterfaceByFilter failed,err:" + page.error().Text());
    return Fail(page.error());
  }
  log.Debug("invoke ApiInterfaceService.ListApiInterfaceByFilter success");
  const auto& apis = page->first;
  types::ListApiInterfaceByFilterResponse out;
  out.total = page->second;
  out.count = static_cast<int64_t>(apis.size());
  out.api_interfaces.reserve(apis.size());
  for (const auto& api : apis) out.api_interfaces.push_back(apiconvert::EntityApiInterface2Api(&api));

  // Without the option the answer is complete here, with "groups" left as it was constructed.
  if (!req.response_option || !req.response_option->need_group_detail_info) return out;
  std::vector<std::string> group_ids;
  std::unordered_set<std::string> seen;
  // The set drops repeats while the vector keeps the order of first sight: interfaces with groups
  // A, B, A give the ids A, B.
  for (const auto& api : apis)
    if (seen.insert(api.GroupId).second) group_ids.push_back(api.GroupId);
  // This holds just when the page had no interfaces, so no lookup is made for nothing.
  if (group_ids.empty()) return out;
  auto groups = (*svc)->BatchGetApiInterfaceGroup(ctx, group_ids);
  if (!groups) {
    log.Error("invoke ApiInterfaceService.BatchGetApiInterfaceGroup failed, err:" + groups.error().Text());
    return Fail(groups.error());
  }
  out.groups.reserve(groups->size());
  for (const auto& g : *groups) out.groups.push_back({g.Id, g.Name});
  return out;
}

}  // namespace velk::logic::application::apiinterface
