#include "cmd/velkserver/internal/logic/v2/application/apiinterface/create_api_interface_logic.h"

#include "cmd/velkserver/internal/convert/application.h"
#include "cmd/velkserver/internal/convert/application_ops.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/api_interface_service_of.h"
#include "framework/record/write.h"

namespace velk::logic::application::apiinterface {

Answer<types::CreateApiInterfaceResponse> CreateApiInterfaceLogic::CreateApiInterface(
    const types::CreateApiInterfaceRequest& req) {
  auto log = MethodLogger("CreateApiInterface");
  auto dto = apiconvert::ApiCreateApiInterface2Entity(&req);
  log.Debug("invoke ApplicationLogic.CreateApiInterface, dtos:" + framework::record::ToLogJson(*dto));
  auto svc = ApiInterfaceServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  // A stop that begins meanwhile is the service's to follow: a create it refuses is answered as the
  // server answers at its stop.
  auto api = (*svc)->CreateApiInterface(ctx, *dto);
  if (!api) {
    log.Error("invoke ApplicationLogic.CreateApiInterface failed,err:" + api.error().Text());
    return Fail(api.error());
  }
  log.Debug("invoke ApplicationLogic.CreateApiInterface success");
  return types::CreateApiInterfaceResponse{apiconvert::EntityApiInterface2Api(&*api)};
}

}  // namespace velk::logic::application::apiinterface
