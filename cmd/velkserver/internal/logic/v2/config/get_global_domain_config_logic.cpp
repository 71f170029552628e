/*
 * Answers the global domain config by asking the config service for it and converting the entity
 * it returns to the API form.
 */
#include "cmd/velkserver/internal/logic/v2/config/get_global_domain_config_logic.h"

#include "cmd/velkserver/internal/convert/config.h"
#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"
#include "pkg/service/config/config_management_service.h"

namespace velk::logic::config {

Answer<types::GetGlobalDomainConfigResponse> GetGlobalDomainConfigLogic::GetGlobalDomainConfig() {
  auto log = MethodLogger("GetGlobalDomainConfig");
  log.Info("do GetGlobalDomainConfig...");
  auto s = ConfigService(svcCtx);
  if (!s) return Answer<types::GetGlobalDomainConfigResponse>(types::GetGlobalDomainConfigResponse{}, s.error());
  auto r = (*s)->GetGlobalDomainConfig(ctx);
  if (!r) {
    log.Error("invoke ConfigManagementService.GetGlobalDomainConfig failed, error " + r.error().Text());
    return Answer<types::GetGlobalDomainConfigResponse>(types::GetGlobalDomainConfigResponse{}, r.error());
  }
  log.Info("invoke ConfigManagementService.GetGlobalDomainConfig success");
  types::GetGlobalDomainConfigResponse out;
  // The service can succeed with no config, so *r is an optional and **r the entity inside it. An
  // empty one is passed to the converter as nullptr, since dereferencing it would be undefined.
  out.config = apiconvert::EntityGlobalDomainConfig2Api(r->has_value() ? &**r : nullptr);
  return out;
}

}  // namespace velk::logic::config
