/*
 * Looks an interface up by name and answers whether it exists, with the interface itself when it
 * does. The service's not-exist error becomes a normal negative answer, while other errors fail
 * the request.
 */
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/exist_api_interface_by_name_logic.h"

#include "cmd/velkserver/internal/convert/application.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/api_interface_service_of.h"

namespace velk::logic::application::apiinterface {

// A name nobody holds is an answer, not a failure.
Answer<types::ExistApiInterfaceByNameResponse> ExistApiInterfaceByNameLogic::ExistApiInterfaceByName(
    const types::ExistApiInterfaceByNameRequest& req) {
  auto log = MethodLogger("ExistApiInterfaceByName", req);
  log.Debug("invoke ApiInterfaceService.GetApiInterfaceByName, name:" + req.name);
  auto svc = ApiInterfaceServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  auto api = (*svc)->GetApiInterfaceByName(ctx, req.name);
  if (!api) {
    // This test must stay ahead of the error log and Fail below; otherwise a free name would be
    // logged as an error and refused. The answer is then false with no interface.
    if (api.error().Is(entity::ApiInterfaceNotExist)) {
      log.Debug("invoke ApiInterfaceService.GetApiInterfaceByName success, api not exist...");
      return types::ExistApiInterfaceByNameResponse{false, std::nullopt};
    }
    log.Error("invoke ApiInterfaceService.GetApiInterfaceByName failed,err:" + api.error().Text());
    return Fail(api.error());
  }
  log.Debug("invoke ApiInterfaceService.GetApiInterfaceByName success");
  // The converter reads the interface through a pointer into the local result, which lives until
  // the return.
  return types::ExistApiInterfaceByNameResponse{true, apiconvert::EntityApiInterface2Api(&*api)};
}

}  // namespace velk::logic::application::apiinterface
