/*
 * Changes the default password policy through the Kerberos user management service. The policy in
 * the request is converted to its entity and passed on in one call, without reading the current
 * policy first. Success answers an empty record, and a failed call answers the service's error.
 */
#include "cmd/velkserver/internal/logic/v2/user/update_default_user_password_policy_logic.h"

#include "cmd/velkserver/internal/convert/user_ops.h"
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/terminal_user/kerberos_user_management_service.h"

namespace velk::logic::user {

Answer<types::UpdateDefaultUserPasswordPolicyResponse>
UpdateDefaultUserPasswordPolicyLogic::UpdateDefaultUserPasswordPolicy(
    const types::UpdateDefaultUserPasswordPolicyRequest& req) {
  auto log = MethodLogger("UpdateDefaultUserPasswordPolicy", req);
  auto* krb = KerberosService(svcCtx);
  if (krb == nullptr) return Fail(entity::ServerInternalError);
  // The pointer refers to a member of req, which stays alive for the whole handler.
  auto policy = apiconvert::ApiUpdatePasswordPolicy2Entity(&req.password_policy);
  log.Debug("invoke KerberosUserManagementService.UpdateDefaultUserPasswordPolicy");
  if (auto st = krb->UpdateDefaultUserPasswordPolicy(ctx, policy); !st) {
    log.Error("invoke KerberosUserManagementService.UpdateDefaultUserPasswordPolicy failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke KerberosUserManagementService.UpdateDefaultUserPasswordPolicy success");
  return types::UpdateDefaultUserPasswordPolicyResponse{};
}

}  // namespace velk::logic::user
