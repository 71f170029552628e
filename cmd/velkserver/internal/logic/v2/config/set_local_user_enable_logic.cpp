/*
 * Switches local users on or off by turning the request's bool into a user status and saving it
 * through the config service.
 */
#include "cmd/velkserver/internal/logic/v2/config/set_local_user_enable_logic.h"

#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"
#include "pkg/entity/terminal.h"
#include "pkg/service/config/config_management_service.h"

namespace velk::logic::config {

Answer<types::SetLocalUserEnableResponse> SetLocalUserEnableLogic::SetLocalUserEnable(
    const types::SetLocalUserEnableRequest& req) {
  using Response = types::SetLocalUserEnableResponse;
  auto log = MethodLogger("SetLocalUserEnable", req);
  log.Info("SetLocalUserEnable do SetLocalUserEnable...");
  auto s = ConfigService(svcCtx);
  if (!s) return Answer<Response>(Response{}, s.error());
  // true becomes UserStatus::Enabled and false becomes UserStatus::Disabled; GetLocalUserEnable
  // maps the two statuses back the same way.
  auto status = req.enable ? entity::UserStatus::Enabled : entity::UserStatus::Disabled;
  // No global version is stamped in this method, so its outcome rests on this one service call.
  if (auto st = (*s)->SetLocalUserStatusConfig(ctx, status); !st) {
    log.Error("SetLocalUserEnable invoke ConfigManagementService.SetLocalUserEnable failed, error " +
              st.error().Text());
    return Answer<Response>(Response{}, st.error());
  }
  log.Info("SetLocalUserEnable invoke ConfigManagementService.SetLocalUserEnable success");
  return Response{};
}

}  // namespace velk::logic::config
