/*
 * Deletes one user's Kerberos principal. The user id is looked up in the terminal-user service,
 * and the principal name found there is handed to the Kerberos service.
 */
#include "cmd/velkserver/internal/logic/v2/user/delete_user_logic.h"

#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/terminal_user/kerberos_user_management_service.h"
#include "pkg/service/terminal_user/terminal_user_management_service.h"

namespace velk::logic::user {

// Only the user's principal is deleted; the terminal-user record is kept outside this server.
Answer<types::DeleteUserResponse> DeleteUserLogic::DeleteUser(const types::DeleteUserRequest& req) {
  auto log = MethodLogger("DeleteUser", req);
  auto* users = TerminalUserService(svcCtx);
  auto* krb = KerberosService(svcCtx);
  // Both services are checked before either is used, so the request does not stop halfway for want
  // of the second.
  if (users == nullptr || krb == nullptr) return Fail(entity::ServerInternalError);

  log.Debug("invoke TerminalUserService.GetUserById, userId:" + req.user_id);
  auto user = users->GetUserById(ctx, req.user_id);
  // Without the user there is no principal name, so a failed lookup ends the request before any
  // delete.
  if (!user) {
    log.Error("invoke TerminalUserService.GetUserById failed, err:" + user.error().Text());
    return Fail(user.error());
  }
  log.Debug("invoke TerminalUserService.GetUserById success");

  log.Debug("invoke KerberosUserManagementService.BatchDeleteUser, principalName:" + user->PrincipalName);
  // The batch call is reused with a list of one name.
  if (auto st = krb->BatchDeleteUser(ctx, {user->PrincipalName}); !st) {
    log.Error("invoke KerberosUserManagementService.BatchDeleteUser failed,err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke KerberosUserManagementService.BatchDeleteUser success");
  return types::DeleteUserResponse{};
}

}  // namespace velk::logic::user
