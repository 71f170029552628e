/*
 * Lists the interfaces of one application, a page at a time if the request asks for it. The
 * service returns a pair, the interfaces and a total, and both are turned into the response here.
 * A missing service or a failed call ends the method with that error.
 */
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/list_api_interface_by_application_id_logic.h"

#include "cmd/velkserver/internal/convert/application.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/api_interface_service_of.h"

namespace velk::logic::application::apiinterface {

// Without paging every interface is read, so "count" equals "total".
Answer<types::ListApiInterfaceByApplicationIdResponse>
ListApiInterfaceByApplicationIdLogic::ListApiInterfaceByApplicationId(
    const types::ListApiInterfaceByApplicationIdRequest& req) {
  auto log = MethodLogger("ListApiInterfaceByApplicationId");
  entity::Paging paging;
  if (req.paging) paging = {req.paging->offset, req.paging->limit};
  log.Debug("invoke ApplicationLogic.ListApiInterfaceByApplicationId, applicationId:" + req.application_id);
  auto svc = ApiInterfaceServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  auto page = (*svc)->ListApiInterfaceByApplicationId(ctx, req.application_id, paging);
  if (!page) {
    log.Error("invoke ApplicationLogic.ListApiInterfaceByApplicationId failed,err:" + page.error().Text());
    return Fail(page.error());
  }
  log.Debug("invoke ApplicationLogic.ListApiInterfaceByApplicationId success");
  types::ListApiInterfaceByApplicationIdResponse out;
  // The total comes from the service and the count from the page itself: 10 interfaces returned
  // with a total of 25 give "total" 25 and "count" 10.
  out.total = page->second;
  out.count = static_cast<int64_t>(page->first.size());
  out.api_interfaces.reserve(page->first.size());
  for (const auto& api : page->first) out.api_interfaces.push_back(apiconvert::EntityApiInterface2Api(&api));
  return out;
}

}  // namespace velk::logic::application::apiinterface
