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
  auto users = LookUpUsers(ctx, svcCtx, log, req.user_ids);
  if (!users) return Fail(users.error());

  std::vector<std::string> principals;
  std::map<std::string, std::string> idOf;      // principal -> user id
  std::map<std::string, std::string> setAside;  // user id -> principal, data source not white-listed
  std::set<std::string> known;
  for (const auto& u : *users) {
    known.insert(u.Id);
    if (WhiteListed(svcCtx, u)) {
      principals.push_back(u.PrincipalName);
      idOf[u.PrincipalName] = u.Id;
    } else {
      setAside[u.Id] = u.PrincipalName;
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

  for (const auto& [id, principal] : setAside) batch->AddResult(id, entity::DataSourceNotSupport.Err());
  // An id that names no user was not reset: it is a failure, not a success.
  for (const auto& id : req.user_ids) {
    if (!known.contains(id)) batch->AddResult(id, entity::UserNotExists.Err());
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
  resp.response.success = resp.response.total - static_cast<int64_t>(errors.size());
  return resp;
}

}  // namespace velk::logic::user
