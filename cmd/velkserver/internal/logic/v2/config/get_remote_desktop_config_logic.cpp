/*
 * Answers the remote desktop config from what the config service returns as the auto VNC config,
 * converted to the API type.
 */
#include "cmd/velkserver/internal/logic/v2/config/get_remote_desktop_config_logic.h"

#include "cmd/velkserver/internal/convert/config.h"
#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"
#include "pkg/service/config/config_management_service.h"

namespace velk::logic::config {

Answer<types::GetRemoteDesktopConfigResponse> GetRemoteDesktopConfigLogic::GetRemoteDesktopConfig() {
  auto log = MethodLogger("GetRemoteDesktopConfig");
  log.Info("do ConfigManagementService.GetAutoVncConfig...");
  auto s = ConfigService(svcCtx);
  if (!s) return Answer<types::GetRemoteDesktopConfigResponse>(types::GetRemoteDesktopConfigResponse{}, s.error());
  // The service method carries a different name from the endpoint: a change to GetAutoVncConfig
  // changes what GetRemoteDesktopConfig returns.
  auto r = (*s)->GetAutoVncConfig(ctx);
  if (!r) {
    log.Error(" invoke ConfigManagementService.GetAutoVncConfig failed, error " + r.error().Text());
    return Answer<types::GetRemoteDesktopConfigResponse>(types::GetRemoteDesktopConfigResponse{}, r.error());
  }
  log.Info(" invoke ConfigManagementService.GetAutoVncConfig success");
  types::GetRemoteDesktopConfigResponse out;
  // r holds a value at this point, so &*r is a non-null pointer to it.
  out.config = apiconvert::EntityRemoteDesktopConfig2Api(&*r);
  return out;
}

}  // namespace velk::logic::config
