/*
 * Tells whether local users are enabled by reading a status from the config service and reducing
 * it to a bool.
 */
#include "cmd/velkserver/internal/logic/v2/config/get_local_user_enable_logic.h"

#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"
#include "pkg/service/config/config_management_service.h"

namespace velk::logic::config {

Answer<types::GetLocalUserEnableResponse> GetLocalUserEnableLogic::GetLocalUserEnable() {
  auto log = MethodLogger("GetLocalUserEnable");
  log.Info("GetLocalUserEnable do GetLocalUserEnable...");
  auto s = ConfigService(svcCtx);
  if (!s) return Fail(s.error());
  auto r = (*s)->GetLocalUserStatusConfig(ctx);
  if (!r) {
    log.Error("GetLocalUserEnable invoke ConfigManagementService.GetLocalUserEnable failed, error " + r.error().Text());
    return Fail(r.error());
  }
  log.Info("GetLocalUserEnable invoke ConfigManagementService.GetLocalUserEnable success");
  // Any status but 0 (disabled) counts as enabled.
  types::GetLocalUserEnableResponse out;
  // *r may be read only after the error check above. UserStatus::Disabled gives false and
  // UserStatus::Enabled gives true, the reverse of the mapping in SetLocalUserEnable.
  out.enable = *r != entity::UserStatus::Disabled;
  return out;
}

}  // namespace velk::logic::config
