/*
 * Stores the velk type through the config service after checking that one was given. No version is
 * made or stamped for this setting.
 */
#include "cmd/velkserver/internal/logic/v2/config/setvelk_config_logic.h"

#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"
#include "pkg/entity/error_code.h"
#include "pkg/entity/policy_config.h"
#include "pkg/service/config/config_management_service.h"

namespace velk::logic::config {

Answer<types::SetVelkConfigResponse> SetvelkConfigLogic::SetvelkConfig(const types::SetVelkConfigRequest& req) {
  using Response = types::SetVelkConfigResponse;
  auto log = MethodLogger("SetvelkConfig", req);
  log.Info("SetvelkConfig do SetvelkConfig...");
  // An empty type is refused before the service lookup, so it cannot overwrite the stored one.
  // Other strings are passed on without a check against known types.
  if (req.config.velk_type.empty()) return Answer<Response>(Response{}, entity::BadRequestParameter);
  auto s = ConfigService(svcCtx);
  if (!s) return Answer<Response>(Response{}, s.error());
  entity::VelkTypeConfig cfg;
  cfg.VelkType = req.config.velk_type;
  if (auto st = (*s)->SetVelkTypeConfig(ctx, cfg); !st) {
    log.Error("SetvelkConfig invoke ConfigManagementService.SetvelkConfig failed, error " + st.error().Text());
    return Answer<Response>(Response{}, st.error());
  }
  log.Info("SetvelkConfig invoke ConfigManagementService.SetvelkConfig success");
  return Response{};
}

}  // namespace velk::logic::config
