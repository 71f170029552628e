/*
 * Sets the status of one terminal user with a single call to the terminal user service, answering
 * an empty record on success and the service's error on failure.
 */
#include "cmd/velkserver/internal/logic/v2/user/update_terminal_user_status_logic.h"

#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/terminal_user/terminal_user_management_service.h"

namespace velk::logic::user {

Answer<types::UpdateTerminalUserStatusResponse> UpdateTerminalUserStatusLogic::UpdateTerminalUserStatus(
    const types::UpdateTerminalUserStatusRequest& req) {
  auto log = MethodLogger("UpdateTerminalUserStatus", req);
  auto* users = TerminalUserService(svcCtx);
  if (users == nullptr) return Fail(entity::ServerInternalError);
  // Braces reject implicit narrowing, so the status is cast to int32_t explicitly. Which values
  // are valid is left to the service.
  entity::UpdateUserStatusDTO dto{req.user_id, static_cast<int32_t>(req.user_status)};
  log.Debug("invoke TerminalUserService.UpdateUserStatus, userId:" + dto.UserId);
  if (auto st = users->UpdateUserStatus(ctx, dto); !st) {
    log.Error("invoke TerminalUserService.UpdateUserStatus failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke TerminalUserService.UpdateUserStatus success");
  return types::UpdateTerminalUserStatusResponse{};
}

}  // namespace velk::logic::user
