/*
 * Answers the process protect config by a service read followed by an entity-to-API conversion.
 */
#include "cmd/velkserver/internal/logic/v2/config/get_process_protect_config_logic.h"

#include "cmd/velkserver/internal/convert/config.h"
#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"
#include "pkg/service/config/config_management_service.h"

namespace velk::logic::config {

Answer<types::GetProcessProtectConfigResponse> GetProcessProtectConfigLogic::GetProcessProtectConfig() {
  auto log = MethodLogger("GetProcessProtectConfig");
  log.Info("GetProcessProtectConfig do GetProcessProtectConfig...");
  auto s = ConfigService(svcCtx);
  if (!s) return Answer<types::GetProcessProtectConfigResponse>(types::GetProcessProtectConfigResponse{}, s.error());
  auto r = (*s)->GetProcessProtectConfig(ctx);
  // A failed read is logged here with its text and handed on unchanged, next to a
  // default-constructed response; the missing-service exit above returns its error without logging
  // in this method.
  if (!r) {
    log.Error("GetProcessProtectConfig invoke ConfigManagementService.GetProcessProtectConfig failed, error " +
              r.error().Text());
    return Answer<types::GetProcessProtectConfigResponse>(types::GetProcessProtectConfigResponse{}, r.error());
  }
  log.Info("GetProcessProtectConfig invoke ConfigManagementService.GetProcessProtectConfig success");
  types::GetProcessProtectConfigResponse out;
  // &*r hands the converter the address of the value inside r, which lives until the method
  // returns.
  out.config = apiconvert::EntityProcessProtectConfig2Api(&*r);
  return out;
}

}  // namespace velk::logic::config
