/*
 * Reads the password states of several users. User ids are resolved to principals, the Kerberos
 * service is queried once for all of them, and each state is returned under the user id it belongs
 * to.
 */
#include "cmd/velkserver/internal/logic/v2/user/batch_get_user_password_state_logic.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>

#include "cmd/velkserver/internal/convert/user_ops.h"
#include "cmd/velkserver/internal/logic/v2/user/password_support.h"
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/terminal_user/kerberos_user_management_service.h"

namespace velk::logic::user {

Answer<types::BatchGetUserPasswordStateResponse> BatchGetUserPasswordStateLogic::BatchGetUserPasswordState(
    const types::BatchGetUserPasswordStateRequest& req) {
  auto log = MethodLogger("BatchGetUserPasswordState");
  auto* krb = KerberosService(svcCtx);
  if (krb == nullptr) return Fail(entity::ServerInternalError);
  const auto ids = SplitUserIds(req.user_ids);
  log.Debug("do BatchGetUserPasswordState, len(userIds):" + std::to_string(ids.size()));
  auto users = LookUpUsers(ctx, svcCtx, log, ids);
  if (!users) return Fail(users.error());

  std::vector<std::string> principals;
  // Remembers which id each principal came from, since the backend answers by principal. With user
  // "9" holding "b@R", a state keyed "b@R" ends up in the response under "9".
  std::map<std::string, std::string> idOf;
  for (const auto& u : *users) {
    principals.push_back(u.PrincipalName);
    idOf[u.PrincipalName] = u.Id;
  }
  auto states = krb->BatchGetUserPasswordState(ctx, principals);
  // A failed query fails the whole request; no partial list is returned.
  if (!states) {
    log.Error(fmt::format(
        "invoke KerberosUserManagementService.BatchGetUserPasswordState failed, principalNames:[{}], err:{}",
        fmt::join(principals, " "), states.error().Text()));
    return Fail(states.error());
  }
  log.Debug("invoke KerberosUserManagementService.BatchGetUserPasswordState success, len(states):" +
            std::to_string(states->size()));

  types::BatchGetUserPasswordStateResponse resp;
  for (const auto& [principal, state] : *states) {
    auto id = idOf.find(principal);
    // Skips principals outside the looked-up users, as there is no id to put on them.
    if (id == idOf.end()) continue;
    // A missing state is passed on as nullptr, so the user keeps an item in the response.
    resp.password_states.push_back({id->second, apiconvert::EntityPasswordState2Api(state ? &*state : nullptr)});
  }
  return resp;
}

}  // namespace velk::logic::user
