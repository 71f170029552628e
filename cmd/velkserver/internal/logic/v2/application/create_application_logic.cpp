#include "cmd/velkserver/internal/logic/v2/application/create_application_logic.h"

#include "cmd/velkserver/internal/convert/application.h"
#include "cmd/velkserver/internal/convert/application_ops.h"
#include "cmd/velkserver/internal/logic/v2/application/application_service_of.h"
#include "cmd/velkserver/internal/logic/v2/application/response_option.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::application {

Answer<types::CreateApplicationResponse> CreateApplicationLogic::CreateApplication(
    const types::CreateApplicationRequest& req) {
  auto log = MethodLogger("CreateApplication", req);
  log.Info("do CreateApplication...");
  auto svc = ApplicationServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  // A stop that begins meanwhile is the service's to follow: a create it refuses is answered as the
  // server answers at its stop.
  auto app = (*svc)->CreateApplication(ctx, *apiconvert::ApiCreateApplication2Entity(&req));
  if (!app) {
    log.Error("invoke ApplicationAuthorizationService.CreateApplication failed, err:" + app.error().Text());
    return Fail(app.error());
  }
  log.Debug("invoke ApplicationAuthorizationService.CreateApplication success...");
  log.Debug("do CreateApplication completed...");
  return types::CreateApplicationResponse{apiconvert::EntityApplication2Api(&*app)};
}

}  // namespace velk::logic::application
