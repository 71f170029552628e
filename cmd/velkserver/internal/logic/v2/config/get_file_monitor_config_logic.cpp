/*
 * Reads the file monitor config from the config service and answers it in API form. The service is
 * obtained first, then the config is read and converted.
 */
#include "cmd/velkserver/internal/logic/v2/config/get_file_monitor_config_logic.h"

#include "cmd/velkserver/internal/convert/config.h"
#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"
#include "pkg/service/config/config_management_service.h"

namespace velk::logic::config {

Answer<types::GetFileMonitorConfigResponse> GetFileMonitorConfigLogic::GetFileMonitorConfig() {
  auto log = MethodLogger("GetFileMonitorConfig");
  log.Info("GetFileMonitorConfig do GetFileMonitorConfig...");
  auto s = ConfigService(svcCtx);
  // Failures here carry an empty response next to the error instead of the error alone; the failed
  // read below keeps the same shape, so both look alike to the caller.
  if (!s) return Answer<types::GetFileMonitorConfigResponse>(types::GetFileMonitorConfigResponse{}, s.error());
  auto r = (*s)->GetFileMonitorConfig(ctx);
  if (!r) {
    log.Error("GetProcessMonitConfig invoke ConfigManagementService.GetFileMonitorConfig failed, error " +
              r.error().Text());
    return Answer<types::GetFileMonitorConfigResponse>(types::GetFileMonitorConfigResponse{}, r.error());
  }
  log.Info("GetProcessMonitConfig invoke ConfigManagementService.GetFileMonitorConfig success");
  types::GetFileMonitorConfigResponse out;
  out.config = apiconvert::EntityFileMonitorConfig2Api(&*r);
  return out;
}

}  // namespace velk::logic::config
