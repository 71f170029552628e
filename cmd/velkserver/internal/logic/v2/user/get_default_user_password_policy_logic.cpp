/*
 * Fetches the default password policy from the Kerberos service and converts it for the API. There
 * is no request, so the only inputs are the inherited context and services; a missing service or a
 * failed call ends the method with an error.
 */
#include "cmd/velkserver/internal/logic/v2/user/get_default_user_password_policy_logic.h"

#include "cmd/velkserver/internal/convert/user_ops.h"
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/terminal_user/kerberos_user_management_service.h"

namespace velk::logic::user {

Answer<types::GetDefaultUserPasswordPolicyResponse> GetDefaultUserPasswordPolicyLogic::GetDefaultUserPasswordPolicy() {
  auto log = MethodLogger("GetDefaultUserPasswordPolicy");
  auto* krb = KerberosService(svcCtx);
  if (krb == nullptr) return Fail(entity::ServerInternalError);
  log.Debug("invoke KerberosUserManagementService.GetDefaultUserPasswordPolicy");
  auto policy = krb->GetDefaultUserPasswordPolicy(ctx);
  if (!policy) {
    log.Error("invoke KerberosUserManagementService.GetDefaultUserPasswordPolicy failed, err:" + policy.error().Text());
    return Fail(policy.error());
  }
  log.Debug("invoke KerberosUserManagementService.GetDefaultUserPasswordPolicy success");
  // The check above guarantees a value here, so the converter receives a non-null pointer.
  return types::GetDefaultUserPasswordPolicyResponse{apiconvert::EntityPasswordPolicy2Api(&*policy)};
}

}  // namespace velk::logic::user
