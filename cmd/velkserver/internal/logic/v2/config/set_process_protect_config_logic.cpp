/*
 * Saves the process protect list, versioned like the process monitor list but stamped through its
 * own global version id.
 */
#include "cmd/velkserver/internal/logic/v2/config/set_process_protect_config_logic.h"

#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"
#include "pkg/entity/object_version.h"
#include "pkg/entity/policy_config.h"
#include "pkg/service/config/config_management_service.h"

namespace velk::logic::config {

Answer<types::SetProcessProtectConfigResponse> SetProcessProtectConfigLogic::SetProcessProtectConfig(
    const types::SetProcessProtectConfigRequest& req) {
  auto log = MethodLogger("SetProcessProtectConfig", req);
  auto s = ConfigService(svcCtx);
  if (!s) return Fail(s.error());
  // One string serves the config and the stamp; two clock readings could fall in different
  // seconds, such as 1700000059 and 1700000060, and the versions would differ.
  const std::string version = NewVersionText();
  entity::ProcessProtectConfig cfg;
  cfg.Processes = req.config.datas;
  cfg.Version = version;
  if (auto st = (*s)->SetProcessProtectConfig(ctx, cfg); !st) {
    log.Error("invoke ConfigManagementService.SetProcessProtectConfig failed, error " + st.error().Text());
    return Fail(st.error());
  }
  log.Info("invoke ConfigManagementService.SetProcessProtectConfig success");
  // StampGlobalVersion already logs a failed update, so this branch only passes the error on.
  if (auto st = StampGlobalVersion(log, ctx, svcCtx, entity::NewDefaultGlobalTerminalProcessProtectConfigVersion().Id,
                                   version);
      !st)
    return Fail(st.error());
  return types::SetProcessProtectConfigResponse{};
}

}  // namespace velk::logic::config
