/*
 * Applies one password policy to all the listed users. The list size is checked first, the ids are
 * then resolved to principal names, and the converted policy is sent with those names in a single
 * Kerberos call. The caller gets one status for the batch, with no result per user.
 */
#include "cmd/velkserver/internal/logic/v2/user/batch_update_user_password_policy_logic.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cmd/velkserver/internal/convert/user_ops.h"
#include "cmd/velkserver/internal/logic/v2/user/password_support.h"
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_batch.h"
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/terminal_user/kerberos_user_management_service.h"

namespace velk::logic::user {

Answer<types::BatchUpdateUserPasswordPolicyResponse> BatchUpdateUserPasswordPolicyLogic::BatchUpdateUserPasswordPolicy(
    const types::BatchUpdateUserPasswordPolicyRequest& req) {
  auto log = MethodLogger("BatchUpdateUserPasswordPolicy");
  // Comes before the lookup, so a list refused for its size costs neither a user query nor a
  // backend call.
  if (auto ok = CheckBatchSize(svcCtx, log, req.user_ids.size()); !ok) return Fail(ok.error());
  auto* krb = KerberosService(svcCtx);
  if (krb == nullptr) return Fail(entity::ServerInternalError);
  // An empty id list is refused there: looking it up would name every user.
  auto principals = PrincipalsOf(ctx, svcCtx, log, req.user_ids);
  if (!principals) return Fail(principals.error());
  // None of the ids names a user: nothing to change.
  if (principals->empty()) return types::BatchUpdateUserPasswordPolicyResponse{};

  log.Debug(fmt::format("invoke KerberosUserManagementService.BatchUpdateUserPasswordPolicy, principalNames:[{}]",
                        fmt::join(*principals, " ")));
  // Converted once from the request and shared by every principal in the call.
  auto policy = apiconvert::ApiUpdatePasswordPolicy2Entity(&req.update_policy);
  // On an error the request fails as a whole, and the response does not say which principals, if
  // any, were changed.
  if (auto st = krb->BatchUpdateUserPasswordPolicy(ctx, *principals, policy); !st) {
    log.Error("invoke KerberosUserManagementService.BatchUpdateUserPasswordPolicy failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke KerberosUserManagementService.BatchUpdateUserPasswordPolicy success");
  return types::BatchUpdateUserPasswordPolicyResponse{};
}

}  // namespace velk::logic::user
