/*
 * Answers the NTP server config by fetching the entity from the config service and converting it
 * to the API type.
 */
#include "cmd/velkserver/internal/logic/v2/config/get_ntp_server_config_logic.h"

#include "cmd/velkserver/internal/convert/config.h"
#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"
#include "pkg/service/config/config_management_service.h"

namespace velk::logic::config {

Answer<types::GetNTPServerConfigResponse> GetNTPServerConfigLogic::GetNTPServerConfig() {
  auto log = MethodLogger("GetNTPServerConfig");
  log.Info("GetNTPServerConfig do GetNTPServerConfig...");
  auto s = ConfigService(svcCtx);
  // Both failure exits pair a default-constructed response with the unchanged error.
  if (!s) return Answer<types::GetNTPServerConfigResponse>(types::GetNTPServerConfigResponse{}, s.error());
  auto r = (*s)->GetNTPServerConfig(ctx);
  if (!r) {
    log.Error("GetNTPServerConfig invoke ConfigManagementService.GetNTPServerConfig failed, error " + r.error().Text());
    return Answer<types::GetNTPServerConfigResponse>(types::GetNTPServerConfigResponse{}, r.error());
  }
  log.Info("GetNTPServerConfig invoke ConfigManagementService.GetNTPServerConfig success");
  types::GetNTPServerConfigResponse out;
  // The converter takes a pointer; &*r points into the local r, which holds a value here because
  // the error case has already returned.
  out.config = apiconvert::EntityNTPServerConfig2Api(&*r);
  return out;
}

}  // namespace velk::logic::config
