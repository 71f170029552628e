/*
 * Tells whether an application with a given name exists, and returns it if so. The lookup fetches
 * the whole application, so a hit can be answered without a second read of it.
 */
#include "cmd/velkserver/internal/logic/v2/application/exist_application_by_name_logic.h"

#include "cmd/velkserver/internal/convert/application.h"
#include "cmd/velkserver/internal/convert/application_ops.h"
#include "cmd/velkserver/internal/logic/v2/application/application_service_of.h"
#include "cmd/velkserver/internal/logic/v2/application/response_option.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::application {

Answer<types::ExistApplicationByNameResponse> ExistApplicationByNameLogic::ExistApplicationByName(
    const types::ExistApplicationByNameRequest& req) {
  auto log = MethodLogger("ExistApplicationByName", req);
  log.Info("do ExistApplicationByName...");
  auto svc = ApplicationServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  auto app = (*svc)->GetApplicationByName(ctx, req.name);
  if (!app) {
    // Not finding the name is a valid answer here, so this one error becomes a success with false
    // and no application. It is tested before the error log, which keeps a free name from being
    // logged as a failure.
    if (app.error().Is(entity::ApplicationNotExist)) {
      log.Debug("application not exist...");
      return types::ExistApplicationByNameResponse{false, std::nullopt};
    }
    log.Error("invoke ApplicationAuthorizationService.GetApplicationByName failed, err:" + app.error().Text());
    return Fail(app.error());
  }
  log.Debug("invoke ApplicationAuthorizationService.GetApplicationByName success...");
  // Runs before the conversion below, so that the response is built from the application after
  // this step. If it fails, the whole answer fails, even though the name was found.
  if (auto st = getApiInterfaceByApplicationResponseOption(ctx, svcCtx, *app, req.response_option); !st) {
    log.Error("invoke getApiInterfaceByApplicationResponseOption failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("do ExistApplicationByName completed...");
  return types::ExistApplicationByNameResponse{true, apiconvert::EntityApplication2Api(&*app)};
}

}  // namespace velk::logic::application
