/*
 * Applies a partial update to the global domain config: the request is converted to an update DTO
 * and sent to the config service.
 */
#include "cmd/velkserver/internal/logic/v2/config/set_global_domain_config_logic.h"

#include "cmd/velkserver/internal/convert/config.h"
#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"
#include "pkg/service/config/config_management_service.h"

namespace velk::logic::config {

Answer<types::SetGlobalDomainConfigResponse> SetGlobalDomainConfigLogic::SetGlobalDomainConfig(
    const types::SetGlobalDomainConfigRequest& req) {
  using Response = types::SetGlobalDomainConfigResponse;
  auto log = MethodLogger("SetGlobalDomainConfig", req);
  log.Info("do SetGlobalDomainConfig...");
  auto s = ConfigService(svcCtx);
  // The service is checked before the request is converted, so a missing one ends the call early.
  if (!s) return Answer<Response>(Response{}, s.error());
  // Only the keys the request gives are changed.
  auto dto = apiconvert::ApiSetGlobalDomainConfig2Entity(&req).value_or(entity::UpdateGlobalDomainConfigDTO{});
  // There is no version text or StampGlobalVersion call here, unlike the file, process, NTP and
  // flush interval setters.
  if (auto st = (*s)->SetGlobalDomainConfig(ctx, dto); !st) {
    log.Error("invoke ConfigManagementService.SetGlobalDomainConfig failed, error " + st.error().Text());
    return Answer<Response>(Response{}, st.error());
  }
  log.Info("invoke ConfigManagementService.SetGlobalDomainConfig success");
  return Response{};
}

}  // namespace velk::logic::config
