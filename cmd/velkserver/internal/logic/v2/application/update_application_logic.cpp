/*
 * Applies an application update and answers the resulting record when the service returns one. The
 * request is converted to an entity, and the service result is converted back for the response.
 */
#include "cmd/velkserver/internal/logic/v2/application/update_application_logic.h"

#include "cmd/velkserver/internal/convert/application.h"
#include "cmd/velkserver/internal/convert/application_ops.h"
#include "cmd/velkserver/internal/logic/v2/application/application_service_of.h"
#include "cmd/velkserver/internal/logic/v2/application/response_option.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::application {

Answer<types::UpdateApplicationResponse> UpdateApplicationLogic::UpdateApplication(
    const types::UpdateApplicationRequest& req) {
  auto log = MethodLogger("UpdateApplication", req);
  log.Info("do UpdateApplication...");
  auto svc = ApplicationServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  auto app = (*svc)->UpdateApplication(ctx, *apiconvert::ApiUpdateApplication2Entity(&req));
  if (!app) {
    log.Error("invoke ApplicationAuthorizationService.UpdateApplication failed, err:" + app.error().Text());
    return Fail(app.error());
  }
  log.Debug("invoke ApplicationAuthorizationService.UpdateApplication success...");
  log.Debug("do UpdateApplication completed...");
  types::UpdateApplicationResponse resp;
  // Two levels are tested: the outer result tells failure from success, and the inner one may be
  // empty on success, in which case the response goes out with its application unset.
  if (*app) resp.application = apiconvert::EntityApplication2Api(&**app);
  return resp;
}

}  // namespace velk::logic::application
