/*
 * Fetches one interface by id from the service and converts it to its API form for the answer.
 */
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/get_api_interface_logic.h"

#include "cmd/velkserver/internal/convert/application.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/api_interface_service_of.h"

namespace velk::logic::application::apiinterface {

Answer<types::GetApiInterfaceResponse> GetApiInterfaceLogic::GetApiInterface(const types::GetApiInterfaceRequest& req) {
  auto log = MethodLogger("GetApiInterface");
  log.Debug("invoke ApplicationLogic.GetApiInterface, id:" + req.id);
  auto svc = ApiInterfaceServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  auto api = (*svc)->GetApiInterfaceById(ctx, req.id);
  // No error code is singled out here, unlike in the lookup by name: whatever error the service
  // reports fails the request. The check also has to precede the dereference of the result in the
  // return below.
  if (!api) {
    log.Error("invoke ApplicationLogic.GetApiInterface failed,err:" + api.error().Text());
    return Fail(api.error());
  }
  log.Debug("invoke ApplicationLogic.GetApiInterface success");
  return types::GetApiInterfaceResponse{apiconvert::EntityApiInterface2Api(&*api)};
}

}  // namespace velk::logic::application::apiinterface
