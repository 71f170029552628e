/*
 * Saves the file monitor config under a fresh version and then stamps that version on the matching
 * global version row.
 */
#include "cmd/velkserver/internal/logic/v2/config/set_file_monitor_config_logic.h"

#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"
#include "pkg/entity/object_version.h"
#include "pkg/entity/policy_config.h"
#include "pkg/service/config/config_management_service.h"

namespace velk::logic::config {

Answer<types::SetFileMonitorConfigResponse> SetFileMonitorConfigLogic::SetFileMonitorConfig(
    const types::SetFileMonitorConfigRequest& req) {
  auto log = MethodLogger("SetFileMonitorConfig", req);
  auto s = ConfigService(svcCtx);
  if (!s) return Fail(s.error());
  // The text is taken once and used for both writes; calling NewVersionText twice could give
  // 1700000000 for the config and 1700000001 for the stamp.
  const std::string version = NewVersionText();
  entity::FileMonitorConfig cfg;
  cfg.Files = req.config.files;
  cfg.Version = version;
  if (auto st = (*s)->SetFileMonitorConfig(ctx, cfg); !st) {
    log.Error("invoke ConfigManagementService.SetFileMonitorConfig failed, error " + st.error().Text());
    return Fail(st.error());
  }
  log.Info("invoke ConfigManagementService.SetFileMonitorConfig success");
  // Stamping follows the save, so a failed save leaves the global version as it was.
  if (auto st =
          StampGlobalVersion(log, ctx, svcCtx, entity::NewDefaultGlobalTerminalFileMonitorConfigVersion().Id, version);
      !st)
    return Fail(st.error());
  return types::SetFileMonitorConfigResponse{};
}

}  // namespace velk::logic::config
