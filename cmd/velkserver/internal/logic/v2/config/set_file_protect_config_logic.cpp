/*
 * Saves the file protect config, then marks the change by writing the same version text to its
 * global version.
 */
#include "cmd/velkserver/internal/logic/v2/config/set_file_protect_config_logic.h"

#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"
#include "pkg/entity/object_version.h"
#include "pkg/entity/policy_config.h"
#include "pkg/service/config/config_management_service.h"

namespace velk::logic::config {

Answer<types::SetFileProtectConfigResponse> SetFileProtectConfigLogic::SetFileProtectConfig(
    const types::SetFileProtectConfigRequest& req) {
  auto log = MethodLogger("SetFileProtectConfig", req);
  auto s = ConfigService(svcCtx);
  if (!s) return Fail(s.error());
  const std::string version = NewVersionText();
  entity::FileProtectConfig cfg;
  cfg.Files = req.config.files;
  // The entity carries the version that StampGlobalVersion writes below; both must come from the
  // one NewVersionText call to stay equal.
  cfg.Version = version;
  if (auto st = (*s)->SetFileProtectConfig(ctx, cfg); !st) {
    log.Error("invoke ConfigManagementService.SetFileProtectConfig failed, error " + st.error().Text());
    return Fail(st.error());
  }
  log.Info("invoke ConfigManagementService.SetFileProtectConfig success");
  // The id comes from the file protect default; taking it from the file monitor one would stamp
  // the wrong policy.
  if (auto st =
          StampGlobalVersion(log, ctx, svcCtx, entity::NewDefaultGlobalTerminalFileProtectConfigVersion().Id, version);
      !st)
    return Fail(st.error());
  return types::SetFileProtectConfigResponse{};
}

}  // namespace velk::logic::config
