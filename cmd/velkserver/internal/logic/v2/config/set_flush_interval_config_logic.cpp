/*
 * Saves the flush interval with a new version text and then stamps that text on the global flush
 * interval version.
 */
#include "cmd/velkserver/internal/logic/v2/config/set_flush_interval_config_logic.h"

#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"
#include "pkg/entity/object_version.h"
#include "pkg/entity/policy_config.h"
#include "pkg/service/config/config_management_service.h"

namespace velk::logic::config {

Answer<types::SetFlushIntervalResponse> SetFlushIntervalConfigLogic::SetFlushIntervalConfig(
    const types::SetFlushIntervalRequest& req) {
  auto log = MethodLogger("SetFlushIntervalConfig", req);
  auto s = ConfigService(svcCtx);
  if (!s) return Fail(s.error());
  const std::string version = NewVersionText();
  entity::FlushIntervalConfig cfg;
  // The value goes to the service as given; a refusal there comes back through the error branch
  // below.
  cfg.FlushInterval = req.config.flush_interval_config;
  cfg.Version = version;
  if (auto st = (*s)->SetFlushIntervalConfig(ctx, cfg); !st) {
    log.Error("invoke ConfigManagementService.SetFlushIntervalConfig failed, error " + st.error().Text());
    return Fail(st.error());
  }
  log.Info("invoke ConfigManagementService.SetFlushIntervalConfig success");
  // Only the Id of the default version object is used here; the new content is the version text
  // taken above.
  if (auto st = StampGlobalVersion(log, ctx, svcCtx, entity::NewDefaultGlobalTerminalFlushIntervalConfigVersion().Id,
                                   version);
      !st)
    return Fail(st.error());
  return types::SetFlushIntervalResponse{};
}

}  // namespace velk::logic::config
