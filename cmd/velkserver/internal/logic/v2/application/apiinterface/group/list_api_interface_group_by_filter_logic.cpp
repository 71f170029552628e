/*
 * Lists interface groups by an optional filter and paging. The service returns a page of groups
 * together with a total; each group is completed as the response option asks, then converted into
 * the response in the same order.
 */
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/group/list_api_interface_group_by_filter_logic.h"

#include <optional>
#include <string>

#include "cmd/velkserver/internal/convert/application.h"
#include "cmd/velkserver/internal/convert/application_ops.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/api_interface_service_of.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/group/group_response_option.h"
#include "framework/record/write.h"

namespace velk::logic::application::apiinterface::group {

Answer<types::ListApiInterfaceGroupByFilterResponse> ListApiInterfaceGroupByFilterLogic::ListApiInterfaceGroupByFilter(const types::ListApiInterfaceGroupByFilterRequest& req) {
  auto log = MethodLogger("ListApiInterfaceGroupByFilter");
  std::optional<entity::ApiInterfaceGroupFilter> filter;
  // Without a filter in the request this stays empty, is logged as "null" and reaches the service
  // as a null pointer.
  if (req.filter) filter = apiconvert::ApiApiInterfaceGroupFilter2Entity(&*req.filter);
  entity::Paging paging;
  // Paging differs from the filter: the service gets a valid pointer even when the request has
  // none, then to a default-built value.
  if (req.paging) paging = {req.paging->offset, req.paging->limit};
  log.Debug("invoke ApplicationLogic.ListApiInterfaceGroupByFilter, filter:" +
            (filter ? framework::record::ToLogJson(*filter) : std::string("null")));
  auto svc = ApiInterfaceServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  auto page = (*svc)->ListApiInterfaceGroupByFilter(ctx, filter ? &*filter : nullptr, &paging);
  if (!page) {
    log.Error("invoke ApplicationLogic.ListApiInterfaceGroupByFilter failed,err:" + page.error().Text());
    return Fail(page.error());
  }
  // Every group filled as asked, or an error: the first failure ends the answer.
  const auto* option = req.response_option ? &*req.response_option : nullptr;
  // Iterates by reference because the helper writes into each group. Each one costs its own
  // lookups: 20 groups with interfaces requested mean 20 relation calls and 20 interface fetches.
  for (auto& group : page->first) {
    if (auto st = getApiInterfaceInfoByGroupResponseOption(ctx, svcCtx, group, option); !st) {
      log.Error("invoke getApiInterfaceInfoByGroupResponseOption failed, err:" + st.error().Text());
      return Fail(st.error());
    }
  }
  types::ListApiInterfaceGroupByFilterResponse out;
  out.total = page->second;
  // The total comes from the service, while the count is just the size of this page: a reported
  // total of 45 with 20 groups returned gives total 45 and count 20.
  out.count = static_cast<int64_t>(page->first.size());
  out.api_interface_groups.reserve(page->first.size());
  for (const auto& group : page->first) out.api_interface_groups.push_back(*apiconvert::EntityApiInterfaceGroup2Api(&group));
  log.Debug("invoke ApplicationLogic.ListApiInterfaceGroupByFilter success");
  return out;
}

}  // namespace velk::logic::application::apiinterface::group
