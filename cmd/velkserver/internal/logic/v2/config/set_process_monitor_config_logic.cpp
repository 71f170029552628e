/*
 * Saves the process monitor list under a new version, then stamps the global version so that both
 * carry the same text.
 */
#include "cmd/velkserver/internal/logic/v2/config/set_process_monitor_config_logic.h"

#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"
#include "pkg/entity/object_version.h"
#include "pkg/entity/policy_config.h"
#include "pkg/service/config/config_management_service.h"

namespace velk::logic::config {

Answer<types::SetProcessMonitorConfigResponse> SetProcessMonitorConfigLogic::SetProcessMonitorConfig(
    const types::SetProcessMonitorConfigRequest& req) {
  auto log = MethodLogger("SetProcessMonitorConfig", req);
  auto s = ConfigService(svcCtx);
  if (!s) return Fail(s.error());
  const std::string version = NewVersionText();
  entity::ProcessMonitorConfig cfg;
  // The request names the list datas, while the entity calls it Processes; the process protect
  // setter maps the same pair of names.
  cfg.Processes = req.config.datas;
  cfg.Version = version;
  if (auto st = (*s)->SetProcessMonitorConfig(ctx, cfg); !st) {
    log.Error("invoke ConfigManagementService.SetProcessMonitorConfig failed, error " + st.error().Text());
    return Fail(st.error());
  }
  log.Info("invoke ConfigManagementService.SetProcessMonitorConfig success");
  // The stamp must come second: done first, a failed save would leave a global version with no
  // matching config.
  if (auto st = StampGlobalVersion(log, ctx, svcCtx, entity::NewDefaultGlobalTerminalProcessMonitorConfigVersion().Id,
                                   version);
      !st)
    return Fail(st.error());
  return types::SetProcessMonitorConfigResponse{};
}

}  // namespace velk::logic::config
