/*
 * Answers one page of applications that match an optional filter. Filter and paging are converted
 * to entity types, the service returns the page with the total, and each entity is extended as the
 * response option asks before it is converted.
 */
#include "cmd/velkserver/internal/logic/v2/application/list_application_by_filter_logic.h"

#include "cmd/velkserver/internal/convert/application.h"
#include "cmd/velkserver/internal/convert/application_ops.h"
#include "cmd/velkserver/internal/logic/v2/application/application_service_of.h"
#include "cmd/velkserver/internal/logic/v2/application/response_option.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::application {

Answer<types::ListApplicationByFilterResponse> ListApplicationByFilterLogic::ListApplicationByFilter(
    const types::ListApplicationByFilterRequest& req) {
  auto log = MethodLogger("ListApplicationByFilter", req);
  log.Info("do ListApplicationByFilter...");
  auto svc = ApplicationServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  std::optional<entity::ApplicationFilter> filter;
  // With no filter in the request this stays empty and the service gets a null pointer instead of
  // a default filter.
  if (req.filter) filter = apiconvert::ApiApplicationFilter2Entity(&*req.filter);
  entity::Paging paging{req.paging.offset, req.paging.limit};
  auto listed = (*svc)->ListApplicationByFilter(ctx, filter ? &*filter : nullptr, &paging);
  if (!listed) {
    log.Error("invoke ApplicationAuthorizationService.ListApplicationByFilter failed, err:" + listed.error().Text());
    return Fail(listed.error());
  }
  log.Debug("invoke ApplicationAuthorizationService.ListApplicationByFilter success...");
  auto& [apps, total] = *listed;
  types::ListApplicationByFilterResponse resp;
  // Total comes from the service and count from the page: 42 matches read with a limit of 10 can
  // give total 42 and count 10.
  resp.total = total;
  resp.count = static_cast<int64_t>(apps.size());
  for (auto& app : apps) {
    // Runs once per application on the page, and a single failure drops the whole list.
    if (auto st = getApiInterfaceByApplicationResponseOption(ctx, svcCtx, app, req.response_option); !st) {
      log.Error("invoke getApiInterfaceByApplicationResponseOption failed, err:" + st.error().Text());
      return Fail(st.error());
    }
    if (auto a = apiconvert::EntityApplication2Api(&app)) resp.applications.push_back(std::move(*a));
  }
  log.Debug("do ListApplicationByFilter completed...");
  return resp;
}

}  // namespace velk::logic::application
