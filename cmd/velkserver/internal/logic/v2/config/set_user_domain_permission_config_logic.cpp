/*
 * Passes a change of user domain permissions to the config service. Unlike the remote desktop and
 * hardware threshold setters, it makes no version text and stamps no global version.
 */
#include "cmd/velkserver/internal/logic/v2/config/set_user_domain_permission_config_logic.h"

#include "cmd/velkserver/internal/convert/config.h"
#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"
#include "pkg/service/config/config_management_service.h"

namespace velk::logic::config {

Answer<types::SetUserDomainPermissionConfigResponse> SetUserDomainPermissionConfigLogic::SetUserDomainPermissionConfig(
    const types::SetUserDomainPermissionConfigRequest& req) {
  using Response = types::SetUserDomainPermissionConfigResponse;
  auto log = MethodLogger("SetUserDomainPermissionConfig", req);
  log.Info("do SetUserDomainPermissionConfig...");
  auto s = ConfigService(svcCtx);
  // Failures in this method hand back an empty Response together with the error, instead of going
  // through Fail.
  if (!s) return Answer<Response>(Response{}, s.error());
  // Only the keys the request gives are changed.
  auto dto =
      apiconvert::ApiSetUserDomainPermissionConfig2Entity(&req).value_or(entity::UpdateUserDomainPermissionConfigDTO{});
  // A conversion without a value has already become a default-built DTO, so the service is called
  // in that case too.
  if (auto st = (*s)->SetUserDomainPermissionConfig(ctx, dto); !st) {
    log.Error("invoke ConfigManagementService.SetUserDomainPermissionConfig failed, error " + st.error().Text());
    return Answer<Response>(Response{}, st.error());
  }
  log.Info("invoke ConfigManagementService.SetUserDomainPermissionConfig success");
  return Response{};
}

}  // namespace velk::logic::config
