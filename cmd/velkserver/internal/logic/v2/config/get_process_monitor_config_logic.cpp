/*
 * Answers the process monitor config: the config service supplies the entity and a converter turns
 * it into the API type.
 */
#include "cmd/velkserver/internal/logic/v2/config/get_process_monitor_config_logic.h"

#include "cmd/velkserver/internal/convert/config.h"
#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"
#include "pkg/service/config/config_management_service.h"

namespace velk::logic::config {

Answer<types::GetProcessMonitorConfigResponse> GetProcessMonitorConfigLogic::GetProcessMonitorConfig() {
  auto log = MethodLogger("GetProcessMonitorConfig");
  log.Info("GetProcessMonitorConfig do GetProcessMonitorConfig...");
  auto s = ConfigService(svcCtx);
  // Without a config service the method ends here, before any service call, and the lookup error
  // goes into the answer beside a default response.
  if (!s) return Answer<types::GetProcessMonitorConfigResponse>(types::GetProcessMonitorConfigResponse{}, s.error());
  auto r = (*s)->GetProcessMonitorConfig(ctx);
  if (!r) {
    log.Error("GetProcessMonitConfig invoke ConfigManagementService.GetProcessMonitorConfig failed, error " +
              r.error().Text());
    return Answer<types::GetProcessMonitorConfigResponse>(types::GetProcessMonitorConfigResponse{}, r.error());
  }
  log.Info("GetProcessMonitConfig invoke ConfigManagementService.GetProcessMonitorConfig success");
  types::GetProcessMonitorConfigResponse out;
  // r is dereferenced only after the failure branch has returned, so the pointer is not null.
  out.config = apiconvert::EntityProcessMonitorConfig2Api(&*r);
  return out;
}

}  // namespace velk::logic::config
