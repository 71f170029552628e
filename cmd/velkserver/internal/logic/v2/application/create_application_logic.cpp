#include "cmd/velkserver/internal/logic/v2/application/create_application_logic.h"

#include "cmd/velkserver/internal/convert/application.h"
#include "cmd/velkserver/internal/convert/application_ops.h"
#include "cmd/velkserver/internal/logic/v2/application/application_service_of.h"
#include "cmd/velkserver/internal/logic/v2/application/response_option.h"
#include "framework/context/stop.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/application/take_back_need.h"

namespace velk::logic::application {

Answer<types::CreateApplicationResponse> CreateApplicationLogic::CreateApplication(
    const types::CreateApplicationRequest& req) {
  auto log = MethodLogger("CreateApplication", req);
  log.Info("do CreateApplication...");
  auto svc = ApplicationServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  // A stop that begins meanwhile lets the create go on while what it makes can still be stored, and
  // its take-back (a few removals, one after another) end, within the grace; one it ends is refused
  // for the stop.
  const Context create = service::UntilTakeBackFits(ctx, service::kApplicationTakeBackCalls);
  auto app = (*svc)->CreateApplication(create, *apiconvert::ApiCreateApplication2Entity(&req));
  if (!app) {
    const velk::Error err = framework::context::ForStop(create, app.error());
    log.Error("invoke ApplicationAuthorizationService.CreateApplication failed, err:" + err.Text());
    return Fail(err);
  }
  log.Debug("invoke ApplicationAuthorizationService.CreateApplication success...");
  log.Debug("do CreateApplication completed...");
  return types::CreateApplicationResponse{apiconvert::EntityApplication2Api(&*app)};
}

}  // namespace velk::logic::application
