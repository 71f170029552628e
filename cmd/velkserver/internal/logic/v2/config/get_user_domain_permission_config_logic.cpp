/*
 * Answers the user domain permission config through the config service, keeping the case of no
 * config apart from the case of a failed read.
 */
#include "cmd/velkserver/internal/logic/v2/config/get_user_domain_permission_config_logic.h"

#include "cmd/velkserver/internal/convert/config.h"
#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"
#include "pkg/service/config/config_management_service.h"

namespace velk::logic::config {

Answer<types::GetUserDomainPermissionConfigResponse>
GetUserDomainPermissionConfigLogic::GetUserDomainPermissionConfig() {
  auto log = MethodLogger("GetUserDomainPermissionConfig");
  log.Info("do GetUserDomainPermissionConfig...");
  auto s = ConfigService(svcCtx);
  if (!s)
    return Answer<types::GetUserDomainPermissionConfigResponse>(types::GetUserDomainPermissionConfigResponse{},
                                                                s.error());
  auto r = (*s)->GetUserDomainPermissionConfig(ctx);
  // !r covers only a failed call; a call that succeeds with an empty optional passes this check
  // and is handled at the conversion.
  if (!r) {
    log.Error("invoke ConfigManagementService.GetUserDomainPermissionConfig failed, error " + r.error().Text());
    return Answer<types::GetUserDomainPermissionConfigResponse>(types::GetUserDomainPermissionConfigResponse{},
                                                                r.error());
  }
  log.Info("invoke ConfigManagementService.GetUserDomainPermissionConfig success");
  types::GetUserDomainPermissionConfigResponse out;
  // *r is an optional: its entity is converted when present, and nullptr goes to the converter
  // when it is empty.
  out.config = apiconvert::EntityUserDomainPermissionConfig2Api(r->has_value() ? &**r : nullptr);
  return out;
}

}  // namespace velk::logic::config
