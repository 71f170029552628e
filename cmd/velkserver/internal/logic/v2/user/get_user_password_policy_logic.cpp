/*
 * Resolves a user id to its Kerberos principal and returns the password policy the Kerberos
 * service reports for it. The user lookup must come first, since that service is addressed by
 * principal name, not by id. An error from either service is logged and passed on to the caller.
 */
#include "cmd/velkserver/internal/logic/v2/user/get_user_password_policy_logic.h"

#include "cmd/velkserver/internal/convert/user_ops.h"
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/terminal_user/kerberos_user_management_service.h"
#include "pkg/service/terminal_user/terminal_user_management_service.h"

namespace velk::logic::user {

Answer<types::GetUserPasswordPolicyResponse> GetUserPasswordPolicyLogic::GetUserPasswordPolicy(
    const types::GetUserPasswordPolicyRequest& req) {
  auto log = MethodLogger("GetUserPasswordPolicy");
  auto* users = TerminalUserService(svcCtx);
  auto* krb = KerberosService(svcCtx);
  if (users == nullptr || krb == nullptr) return Fail(entity::ServerInternalError);
  log.Debug("invoke TerminalUserService.GetUserById, userId:" + req.user_id);
  auto user = users->GetUserById(ctx, req.user_id);
  if (!user) {
    log.Error("invoke TerminalUserService.GetUserById failed, err:" + user.error().Text());
    return Fail(user.error());
  }
  log.Debug("invoke KerberosUserManagementService.GetUserPasswordPolicy, principalName:" + user->PrincipalName);
  auto policy = krb->GetUserPasswordPolicy(ctx, user->PrincipalName);
  if (!policy) {
    log.Error("invoke KerberosUserManagementService.GetUserPasswordPolicy failed, err:" + policy.error().Text());
    return Fail(policy.error());
  }
  log.Debug("invoke KerberosUserManagementService.GetUserPasswordPolicy success");
  // The first dereference reaches a value that may itself be empty, meaning success without a
  // policy. The converter then receives null instead of an address taken from an empty value.
  return types::GetUserPasswordPolicyResponse{apiconvert::EntityPasswordPolicy2Api(*policy ? &**policy : nullptr)};
}

}  // namespace velk::logic::user
