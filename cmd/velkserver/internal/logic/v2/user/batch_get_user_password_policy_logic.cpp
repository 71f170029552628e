/*
 * Reads the password policies of several users. The ids are split and looked up as users, the
 * Kerberos service is asked by principal name, and its answer is mapped back to user ids for the
 * caller.
 */
#include "cmd/velkserver/internal/logic/v2/user/batch_get_user_password_policy_logic.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>

#include "cmd/velkserver/internal/convert/user_ops.h"
#include "cmd/velkserver/internal/logic/v2/user/password_support.h"
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/terminal_user/kerberos_user_management_service.h"

namespace velk::logic::user {

Answer<types::BatchGetUserPasswordPolicyResponse> BatchGetUserPasswordPolicyLogic::BatchGetUserPasswordPolicy(
    const types::BatchGetUserPasswordPolicyRequest& req) {
  auto log = MethodLogger("BatchGetUserPasswordPolicy");
  auto* krb = KerberosService(svcCtx);
  if (krb == nullptr) return Fail(entity::ServerInternalError);
  const auto ids = SplitUserIds(req.user_ids);
  log.Debug("do BatchGetUserPasswordPolicy, len(userIds):" + std::to_string(ids.size()));
  auto users = LookUpUsers(ctx, svcCtx, log, ids);
  if (!users) return Fail(users.error());

  std::vector<std::string> principals;
  // Principal name to user id, the way back from the backend's keys. A user with id "7" and
  // principal "a@R" gives idOf["a@R"] = "7", so the policy found under "a@R" is returned under
  // "7".
  std::map<std::string, std::string> idOf;
  for (const auto& u : *users) {
    principals.push_back(u.PrincipalName);
    idOf[u.PrincipalName] = u.Id;
  }
  auto policies = krb->BatchGetUserPasswordPolicy(ctx, principals);
  if (!policies) {
    log.Error(fmt::format(
        "invoke KerberosUserManagementService.BatchGetUserPasswordPolicy failed, principalNames:[{}], err:{}",
        fmt::join(principals, " "), policies.error().Text()));
    return Fail(policies.error());
  }
  log.Debug("invoke KerberosUserManagementService.BatchGetUserPasswordPolicy success, len(policies):" +
            std::to_string(policies->size()));

  types::BatchGetUserPasswordPolicyResponse resp;
  for (const auto& [principal, policy] : *policies) {
    auto id = idOf.find(principal);
    // A principal that was not asked for has no id to report, so it is left out.
    if (id == idOf.end()) continue;
    // An entry without a policy still yields an item; the converter then gets nullptr.
    resp.password_policies.push_back({id->second, apiconvert::EntityPasswordPolicy2Api(policy ? &*policy : nullptr)});
  }
  return resp;
}

}  // namespace velk::logic::user
