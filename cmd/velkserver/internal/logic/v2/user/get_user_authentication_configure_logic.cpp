/*
 * Looks up one user's authentication configuration by user id and converts it into the response.
 * The service pointer is checked before use, and a service error is logged and handed back to the
 * caller.
 */
#include "cmd/velkserver/internal/logic/v2/user/get_user_authentication_configure_logic.h"

#include "cmd/velkserver/internal/convert/user.h"
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/terminal_user/terminal_user_management_service.h"

namespace velk::logic::user {

Answer<types::GetUserAuthenticationConfigureResponse> GetUserAuthenticationConfigureLogic::GetUserAuthenticationConfigure(
    const types::GetUserAuthenticationConfigureRequest& req) {
  auto log = MethodLogger("GetUserAuthenticationConfigure", req);
  log.Info("invoke TerminalUserService.GetUserAuthenticationConfig, userId:" + req.userId);
  auto* users = TerminalUserService(svcCtx);
  if (users == nullptr) return Fail(entity::ServerInternalError);
  auto got = users->GetUserAuthenticationConfig(ctx, req.userId);
  if (!got) {
    log.Error("invoke TerminalUserService.GetUserAuthenticationConfig failed, err:" + got.error().Text());
    return Fail(got.error());
  }
  log.Info("invoke TerminalUserService.GetUserAuthenticationConfig success");
  auto resp = apiconvert::EntityUserAuthenticationConfigure2Api(&*got);
  // A conversion that yields nothing still counts as success: the caller gets a
  // default-constructed response, not an error.
  if (!resp) return types::GetUserAuthenticationConfigureResponse{};
  // The move is explicit because *resp is not a local variable's name, so a plain return would
  // copy.
  return std::move(*resp);
}

}  // namespace velk::logic::user
