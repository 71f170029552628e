/*
 * Passes a user's login time configuration on to the terminal user service. The request is
 * converted to the service's DTO, sent in a single call, and answered with an empty response or
 * the service's error. No field is checked here, so rules about the values have to be enforced by
 * the conversion or the service.
 */
#include "cmd/velkserver/internal/logic/v2/user/update_user_login_time_config_logic.h"

#include "cmd/velkserver/internal/convert/user_ops.h"
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/terminal_user/terminal_user_management_service.h"

namespace velk::logic::user {

Answer<types::UpdateUserLoginTimeConfigResponse> UpdateUserLoginTimeConfigLogic::UpdateUserLoginTimeConfig(
    const types::UpdateUserLoginTimeConfigRequest& req) {
  auto log = MethodLogger("UpdateUserLoginTimeConfig", req);
  auto* users = TerminalUserService(svcCtx);
  if (users == nullptr) return Fail(entity::ServerInternalError);
  // The conversion returns an optional; should it be empty, a default DTO is sent on instead of
  // being dereferenced.
  auto dto = apiconvert::ApiUpdateLoginConfig2Entity(&req).value_or(entity::UpdateUserLoginTimeConfigDTO{});
  log.Debug("invoke TerminalUserService.UpdateUserLoginTimeConfig, userId:" + dto.UserId);
  if (auto st = users->UpdateUserLoginTimeConfig(ctx, dto); !st) {
    log.Error("invoke TerminalUserService.UpdateUserLoginTimeConfig failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke TerminalUserService.UpdateUserLoginTimeConfig success");
  return types::UpdateUserLoginTimeConfigResponse{};
}

}  // namespace velk::logic::user
