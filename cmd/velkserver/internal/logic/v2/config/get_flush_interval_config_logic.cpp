/*
 * Reads the flush interval config from the config service and answers it in API form. The service
 * must be obtained before the read, and either step can end the call.
 */
#include "cmd/velkserver/internal/logic/v2/config/get_flush_interval_config_logic.h"

#include "cmd/velkserver/internal/convert/config.h"
#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"
#include "pkg/service/config/config_management_service.h"

namespace velk::logic::config {

Answer<types::GetFlushIntervalResponse> GetFlushIntervalConfigLogic::GetFlushIntervalConfig() {
  auto log = MethodLogger("GetFlushIntervalConfig");
  log.Info("GetFlushIntervalConfig do GetFlushIntervalConfig...");
  auto s = ConfigService(svcCtx);
  // Unlike the file monitor and file protect reads, a failure here answers the error alone, with
  // no empty response beside it.
  if (!s) return Fail(s.error());
  auto r = (*s)->GetFlushIntervalConfig(ctx);
  if (!r) {
    log.Error("GetFlushIntervalConfig invoke ConfigManagementService.GetFlushIntervalConfig failed, error " +
              r.error().Text());
    return Fail(r.error());
  }
  log.Info("GetFlushIntervalConfig invoke ConfigManagementService.GetFlushIntervalConfig success");
  types::GetFlushIntervalResponse out;
  out.config = apiconvert::EntityFlushIntervalConfig2Api(&*r);
  return out;
}

}  // namespace velk::logic::config
