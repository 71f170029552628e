/*
 * Saves the NTP server address with a new version text, then stamps the same text on the global
 * NTP config version.
 */
#include "cmd/velkserver/internal/logic/v2/config/set_ntp_server_config_logic.h"

#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"
#include "pkg/entity/object_version.h"
#include "pkg/entity/policy_config.h"
#include "pkg/service/config/config_management_service.h"

namespace velk::logic::config {

Answer<types::SetNTPServerConfigResponse> SetNTPServerConfigLogic::SetNTPServerConfig(
    const types::SetNTPServerConfigRequest& req) {
  auto log = MethodLogger("SetNTPServerConfig", req);
  auto s = ConfigService(svcCtx);
  if (!s) return Fail(s.error());
  const std::string version = NewVersionText();
  entity::NTPServerConfig cfg;
  cfg.Address = req.config.address;
  cfg.Version = version;
  if (auto st = (*s)->SetNTPServerConfig(ctx, cfg); !st) {
    log.Error("invoke ConfigManagementService.SetNTPServerConfig failed, error " + st.error().Text());
    return Fail(st.error());
  }
  log.Info("invoke ConfigManagementService.SetNTPServerConfig success");
  // Reached only after the save has succeeded; an error from the stamp is returned to the caller
  // unchanged.
  if (auto st =
          StampGlobalVersion(log, ctx, svcCtx, entity::NewDefaultGlobalTerminalNTPServerConfigVersion().Id, version);
      !st)
    return Fail(st.error());
  // Success answers with NoData, where the file, process and flush interval setters return a
  // default-constructed response.
  return NoData;
}

}  // namespace velk::logic::config
