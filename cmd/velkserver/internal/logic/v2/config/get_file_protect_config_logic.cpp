/*
 * Reads the file protect config from the config service and answers it in API form, with the same
 * steps as the file monitor read.
 */
#include "cmd/velkserver/internal/logic/v2/config/get_file_protect_config_logic.h"

#include "cmd/velkserver/internal/convert/config.h"
#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"
#include "pkg/service/config/config_management_service.h"

namespace velk::logic::config {

Answer<types::GetFileProtectConfigResponse> GetFileProtectConfigLogic::GetFileProtectConfig() {
  auto log = MethodLogger("GetFileProtectConfig");
  log.Info("GetFileProtectConfig do GetFileProtectConfig...");
  auto s = ConfigService(svcCtx);
  // The error is paired with an empty response, as it is for the failed read below, so a caller
  // gets a response value on either failure as well as on success.
  if (!s) return Answer<types::GetFileProtectConfigResponse>(types::GetFileProtectConfigResponse{}, s.error());
  auto r = (*s)->GetFileProtectConfig(ctx);
  if (!r) {
    log.Error("GetProcessMonitConfig invoke ConfigManagementService.GetFileProtectConfig failed, error " +
              r.error().Text());
    return Answer<types::GetFileProtectConfigResponse>(types::GetFileProtectConfigResponse{}, r.error());
  }
  log.Info("GetProcessMonitConfig invoke ConfigManagementService.GetFileProtectConfig success");
  types::GetFileProtectConfigResponse out;
  out.config = apiconvert::EntityFileProtectConfig2Api(&*r);
  return out;
}

}  // namespace velk::logic::config
