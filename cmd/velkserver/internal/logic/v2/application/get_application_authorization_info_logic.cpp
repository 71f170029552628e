/*
 * Answers one application together with its key and secret. The application is read by id first,
 * then its interfaces are added if the request's response option asks for them, and the secret is
 * fetched last by the same id. Each step returns on its own error, so a reply holds either the
 * full record or just the failure.
 */
#include "cmd/velkserver/internal/logic/v2/application/get_application_authorization_info_logic.h"

#include "cmd/velkserver/internal/convert/application.h"
#include "cmd/velkserver/internal/convert/application_ops.h"
#include "cmd/velkserver/internal/logic/v2/application/application_service_of.h"
#include "cmd/velkserver/internal/logic/v2/application/response_option.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::application {

// The answer carries the secret: no line here writes it.
Answer<types::GetApplicationAuthorizationInfoResponse>
GetApplicationAuthorizationInfoLogic::GetApplicationAuthorizationInfo(
    const types::GetApplicationAuthorizationInfoRequest& req) {
  auto log = MethodLogger("GetApplicationAuthorizationInfo", req);
  log.Info("do GetApplicationAuthorizationInfo...");
  auto svc = ApplicationServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  auto app = (*svc)->GetApplicationById(ctx, req.id);
  if (!app) {
    log.Error("invoke ApplicationAuthorizationService.GetApplicationById failed, err:" + app.error().Text());
    return Fail(app.error());
  }
  // Works on the fetched entity in place, so it must run before the conversion below; a failure
  // here also ends the call before the secret is fetched.
  if (auto st = getApiInterfaceByApplicationResponseOption(ctx, svcCtx, *app, req.response_option); !st) {
    log.Error("invoke getApiInterfaceByApplicationResponseOption failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  auto secret = (*svc)->GetApplicationAuthorizationSecret(ctx, req.id);
  if (!secret) {
    log.Error("invoke ApplicationAuthorizationService.GetApplicationAuthorizationSecret failed, err:" +
              secret.error().Text());
    return Fail(secret.error());
  }
  log.Debug("invoke ApplicationAuthorizationService.GetApplicationAuthorizationSecret success...");
  log.Debug("do GetApplicationAuthorizationInfo completed...");
  types::ApplicationAuthorizationInfo info;
  info.application = apiconvert::EntityApplication2Api(&*app);
  // The fetched secret is a local result that is not used again, so its fields are moved out.
  info.app_key = std::move(secret->AppKey);
  info.app_secret = std::move(secret->AppSecret);
  return types::GetApplicationAuthorizationInfoResponse{std::move(info)};
}

}  // namespace velk::logic::application
