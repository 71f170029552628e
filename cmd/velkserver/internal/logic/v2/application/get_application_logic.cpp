/*
 * Answers one application looked up by id. The service result is an entity that the response
 * option step may extend with interfaces, and that entity is then converted to the API type. A
 * missing service, a failed lookup or a failed interface fetch each end the call with that error.
 */
#include "cmd/velkserver/internal/logic/v2/application/get_application_logic.h"

#include "cmd/velkserver/internal/convert/application.h"
#include "cmd/velkserver/internal/convert/application_ops.h"
#include "cmd/velkserver/internal/logic/v2/application/application_service_of.h"
#include "cmd/velkserver/internal/logic/v2/application/response_option.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::application {

Answer<types::GetApplicationResponse> GetApplicationLogic::GetApplication(const types::GetApplicationRequest& req) {
  auto log = MethodLogger("GetApplication", req);
  log.Info("do GetApplication...");
  auto svc = ApplicationServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  auto app = (*svc)->GetApplicationById(ctx, req.id);
  if (!app) {
    log.Error("invoke ApplicationAuthorizationService.GetApplicationById failed, err:" + app.error().Text());
    return Fail(app.error());
  }
  log.Debug("invoke ApplicationAuthorizationService.GetApplicationById success...");
  // Changes the entity held in app, so the conversion must come after it to carry the interfaces.
  if (auto st = getApiInterfaceByApplicationResponseOption(ctx, svcCtx, *app, req.response_option); !st) {
    log.Error("invoke getApiInterfaceByApplicationResponseOption failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("do GetApplication completed...");
  return types::GetApplicationResponse{apiconvert::EntityApplication2Api(&*app)};
}

}  // namespace velk::logic::application
