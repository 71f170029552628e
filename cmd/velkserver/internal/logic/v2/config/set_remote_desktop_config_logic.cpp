/*
 * Stores the remote desktop switch as an AutoVncConfig, then stamps the global version entry for
 * that config. Both writes carry one version text. The stamp runs only after the store has
 * succeeded.
 */
#include "cmd/velkserver/internal/logic/v2/config/set_remote_desktop_config_logic.h"

#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"
#include "pkg/entity/object_version.h"
#include "pkg/entity/policy_config.h"
#include "pkg/service/config/config_management_service.h"

namespace velk::logic::config {

Answer<types::SetRemoteDesktopConfigResponse> SetRemoteDesktopConfigLogic::SetRemoteDesktopConfig(
    const types::SetRemoteDesktopConfigRequest& req) {
  auto log = MethodLogger("SetRemoteDesktopConfig", req);
  auto s = ConfigService(svcCtx);
  if (!s) return Fail(s.error());
  // Made once and used twice, so the stored config and the global stamp cannot differ.
  const std::string version = NewVersionText();
  entity::AutoVncConfig cfg;
  cfg.AutoVncStatus = req.config.auto_ ? entity::AutoVncStatus::On : entity::AutoVncStatus::Off;
  cfg.Version = version;
  if (auto st = (*s)->SetAutoVncConfig(ctx, cfg); !st) {
    log.Error("invoke ConfigManagementService.SetAutoVncConfig failed, error " + st.error().Text());
    return Fail(st.error());
  }
  log.Info("invoke ConfigManagementService.SetAutoVncConfig success");
  // A failed stamp is answered as an error even though the config has been stored by then.
  if (auto st =
          StampGlobalVersion(log, ctx, svcCtx, entity::NewDefaultGlobalTerminalAutoVncConfigVersion().Id, version);
      !st)
    return Fail(st.error());
  return types::SetRemoteDesktopConfigResponse{};
}

}  // namespace velk::logic::config
