#include "cmd/velkserver/internal/logic/v2/application/apiinterface/create_api_interface_logic.h"

#include "cmd/velkserver/internal/convert/application.h"
#include "cmd/velkserver/internal/convert/application_ops.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/api_interface_service_of.h"
#include "framework/context/stop.h"
#include "framework/record/write.h"
#include "pkg/service/application/take_back_need.h"

namespace velk::logic::application::apiinterface {

Answer<types::CreateApiInterfaceResponse> CreateApiInterfaceLogic::CreateApiInterface(
    const types::CreateApiInterfaceRequest& req) {
  auto log = MethodLogger("CreateApiInterface");
  auto dto = apiconvert::ApiCreateApiInterface2Entity(&req);
  log.Debug("invoke ApplicationLogic.CreateApiInterface, dtos:" + framework::record::ToLogJson(*dto));
  auto svc = ApiInterfaceServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  // A stop that begins meanwhile lets the create go on while what it makes can still be stored, and
  // its take-back (one removal) end, within the grace; one it ends is refused for the stop.
  const Context create = service::UntilTakeBackFits(ctx, 1);
  auto api = (*svc)->CreateApiInterface(create, *dto);
  if (!api) {
    const velk::Error err = framework::context::ForStop(create, api.error());
    log.Error("invoke ApplicationLogic.CreateApiInterface failed,err:" + err.Text());
    return Fail(err);
  }
  log.Debug("invoke ApplicationLogic.CreateApiInterface success");
  return types::CreateApiInterfaceResponse{apiconvert::EntityApiInterface2Api(&*api)};
}

}  // namespace velk::logic::application::apiinterface
