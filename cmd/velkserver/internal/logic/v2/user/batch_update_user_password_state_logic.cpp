/*
 * Applies one set of password state options to all the listed users. After the size check the ids
 * are resolved to principal names, and the converted options go out with those names in a single
 * Kerberos call. One status answers for the batch.
 */
#include "cmd/velkserver/internal/logic/v2/user/batch_update_user_password_state_logic.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cmd/velkserver/internal/convert/user_ops.h"
#include "cmd/velkserver/internal/logic/v2/user/password_support.h"
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_batch.h"
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/terminal_user/kerberos_user_management_service.h"

namespace velk::logic::user {

Answer<types::BatchUpdateUserPasswordStateResponse> BatchUpdateUserPasswordStateLogic::BatchUpdateUserPasswordState(
    const types::BatchUpdateUserPasswordStateRequest& req) {
  auto log = MethodLogger("BatchUpdateUserPasswordState", req);
  // Kept ahead of the lookup: a list refused for its size should not cause a user query.
  if (auto ok = CheckBatchSize(svcCtx, log, req.user_ids.size()); !ok) return Fail(ok.error());
  auto* krb = KerberosService(svcCtx);
  if (krb == nullptr) return Fail(entity::ServerInternalError);
  // An empty id list is refused there: looking it up would name every user.
  auto principals = PrincipalsOf(ctx, svcCtx, log, req.user_ids);
  if (!principals) return Fail(principals.error());
  // None of the ids names a user: nothing to change.
  if (principals->empty()) return types::BatchUpdateUserPasswordStateResponse{};

  log.Debug(fmt::format("invoke KerberosUserManagementService.BatchUpdateUserPasswordState, principalNames:[{}]",
                        fmt::join(*principals, " ")));
  // One option value serves the whole list, so users who need different states need separate
  // requests.
  auto option = apiconvert::ApiUpdatePasswordState2Entity(&req.password_state_option);
  // The same backend call follows a batch password reset, so a change in its meaning affects both
  // handlers.
  if (auto st = krb->BatchUpdateUserPasswordState(ctx, *principals, option); !st) {
    log.Error("invoke KerberosUserManagementService.BatchUpdateUserPasswordState failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke KerberosUserManagementService.BatchUpdateUserPasswordState success");
  return types::BatchUpdateUserPasswordStateResponse{};
}

}  // namespace velk::logic::user
