/*
 * Assembles a user's details from up to three lookups: the user record, the Kerberos password
 * state and the user state behind the expiry option. The record comes first because its principal
 * name and id drive the later calls, and the white-list check decides whether Kerberos is asked at
 * all. A failed lookup returns its error at once, so a partly filled response never leaves the
 * method.
 */
#include "cmd/velkserver/internal/logic/v2/user/get_user_info_by_id_logic.h"

#include "cmd/velkserver/internal/convert/user.h"
#include "cmd/velkserver/internal/convert/user_ops.h"
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/terminal_user/kerberos_user_management_service.h"
#include "pkg/service/terminal_user/terminal_user_management_service.h"

namespace velk::logic::user {

Answer<types::GetUserInfoByIdResponse> GetUserInfoByIdLogic::GetUserInfoById(const types::GetUserInfoByIdRequest& req) {
  auto log = MethodLogger("GetUserInfoById", req);
  auto* users = TerminalUserService(svcCtx);
  auto* krb = KerberosService(svcCtx);
  // Both services are required up front, even for a user whose password state is later skipped.
  if (users == nullptr || krb == nullptr) return Fail(entity::ServerInternalError);

  log.Debug("invoke TerminalUserService.GetUserById, userId:" + req.user_id);
  auto user = users->GetUserById(ctx, req.user_id);
  if (!user) {
    log.Error("invoke TerminalUserService.GetUserById failed, err:" + user.error().Text());
    return Fail(user.error());
  }
  log.Debug("invoke TerminalUserService.GetUserById success");
  types::GetUserInfoByIdResponse resp;
  resp.user = apiconvert::EntityTerminalUser2Api(&*user);

  // For other users password_state keeps its default value and the method carries on.
  if (WhiteListed(svcCtx, *user)) {
    log.Debug("invoke KerberosUserManagementService.GetUserPasswordState, principalName:" + user->PrincipalName);
    auto state = krb->GetUserPasswordState(ctx, user->PrincipalName);
    if (!state) {
      log.Error("invoke KerberosUserManagementService.GetUserPasswordState failed, err:" + state.error().Text());
      return Fail(state.error());
    }
    log.Debug("invoke KerberosUserManagementService.GetUserPasswordState success");
    // The call can succeed without a state: the check above covers the error, this one the absent
    // value.
    if (*state) resp.password_state = apiconvert::EntityPasswordState2Api(&**state);
  }

  log.Debug("invoke TerminalUserService.GetUserState, userId:" + user->Id);
  auto userState = users->GetUserState(ctx, user->Id);
  if (!userState) {
    log.Error("invoke TerminalUserService.GetUserState failed, err:" + userState.error().Text());
    return Fail(userState.error());
  }
  log.Debug("invoke TerminalUserService.GetUserState success");
  resp.expire_option = apiconvert::EntityUserState2ApiExpireOption(&*userState);
  return resp;
}

}  // namespace velk::logic::user
