#include "cmd/velkserver/internal/logic/v2/user/batch_reset_user_password_logic.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>
#include <set>

#include "cmd/velkserver/internal/convert/batch.h"
#include "cmd/velkserver/internal/convert/user_ops.h"
#include "cmd/velkserver/internal/logic/v2/user/password_support.h"
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "pkg/entity/batch_resp.h"
#include "pkg/entity/error_code.h"
#include "pkg/entity/terminal_user.h"
#include "pkg/service/terminal_user/kerberos_user_management_service.h"
#include "pkg/service/terminal_user/terminal_user_management_service.h"

namespace velk::logic::user {

Answer<types::BatchResetUserPasswordResponse> BatchResetUserPasswordLogic::BatchResetUserPassword(
    const types::BatchResetUserPasswordRequest& req) {
  // "req" is logged with the password masked.
  auto log = MethodLogger("BatchResetUserPassword", req);
  auto* krb = KerberosService(svcCtx);
  if (krb == nullptr) return Fail(entity::ServerInternalError);
  // Looking up an empty list would name every user, whose passwords would all be reset.
  if (req.user_ids.empty()) {
    log.Error("len(UserIds) is 0");
    return Fail(entity::BadRequestParameter);
  }
  // Each listed id with the user the database found for it: the answer then speaks of exactly the
  // users that were reset, whatever spelling of an id found them.
  auto* lookup = TerminalUserService(svcCtx);
  if (lookup == nullptr) return Fail(entity::ServerInternalError);
  log.Debug(fmt::format("invoke TerminalUserService.BatchMatchUserById, userIds:[{}]", fmt::join(req.user_ids, " ")));
  auto matched = lookup->BatchMatchUserById(ctx, req.user_ids);
  if (!matched) {
    log.Error(fmt::format("invoke TerminalUserService.BatchMatchUserById failed, userIds:[{}], err:{}",
                          fmt::join(req.user_ids, " "), matched.error().Text()));
    return Fail(matched.error());
  }
  log.Debug("invoke TerminalUserService.BatchMatchUserById success");

  std::vector<std::string> principals;
  std::map<std::string, std::string> idOf;      // principal -> user id
  std::map<std::string, std::string> setAside;  // user id -> principal, data source not white-listed
  std::set<std::string> seen;                   // user ids, each user once
  for (const auto& u : *matched) {
    if (!u || !seen.insert(u->Id).second) continue;
    if (WhiteListed(svcCtx, *u)) {
      principals.push_back(u->PrincipalName);
      idOf[u->PrincipalName] = u->Id;
    } else {
      setAside[u->Id] = u->PrincipalName;
    }
  }

  std::shared_ptr<entity::BatchResp> batch;
  // With no principal left nothing is sent: how the backend reads an empty list is not fixed.
  if (!principals.empty()) {
    log.Debug(fmt::format("invoke KerberosUserManagementService.BatchResetUserPassword, principalNames:[{}]",
                          fmt::join(principals, " ")));
    auto reset = krb->BatchResetUserPassword(ctx, principals, req.password);
    if (!reset) {
      log.Error("invoke KerberosUserManagementService.BatchResetUserPassword failed, err:" + reset.error().Text());
      return Fail(reset.error());
    }
    batch = *reset;
    auto option =
        apiconvert::ApiUpdatePasswordState2Entity(req.password_state_option ? &*req.password_state_option : nullptr);
    log.Debug("invoke KerberosUserManagementService.BatchUpdateUserPasswordState");
    if (auto st = krb->BatchUpdateUserPasswordState(ctx, principals, option); !st) {
      log.Error("invoke KerberosUserManagementService.BatchUpdateUserPasswordState failed, err:" + st.error().Text());
      return Fail(st.error());
    }
    log.Debug("invoke KerberosUserManagementService.BatchUpdateUserPasswordState success");
  }
  if (!batch) batch = entity::NewBatchResp();
  std::set<std::string> refused;  // principals the backend did not reset
  for (const auto& [principal, err] : batch->Errors()) refused.insert(principal);

  for (const auto& [id, principal] : setAside) batch->AddResult(id, entity::DataSourceNotSupport.Err());
  // Every listed id is one item, a success only when the user it names was reset; an id that
  // names no user was reset for nobody.
  int64_t success = 0;
  for (size_t i = 0; i < req.user_ids.size(); ++i) {
    const auto& user = (*matched)[i];
    if (!user) {
      batch->AddResult(req.user_ids[i], entity::UserNotExists.Err());
    } else if (!setAside.contains(user->Id) && !refused.contains(user->PrincipalName)) {
      ++success;
    }
  }

  types::BatchResetUserPasswordResponse resp;
  const auto errors = batch->Errors();
  if (!errors.empty()) {
    if (auto converted = apiconvert::EntityBatchError2API(ctx, batch.get())) resp.response = std::move(*converted);
    for (auto& e : resp.response.errors) {
      if (auto id = idOf.find(e.key); id != idOf.end()) e.key = id->second;
    }
  }
  resp.response.total = static_cast<int64_t>(req.user_ids.size());
  resp.response.success = success;
  return resp;
}

}  // namespace velk::logic::user
