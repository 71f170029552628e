/*
 * Unlocks the Kerberos principals of the listed users. The ids are first resolved to principal
 * names by PrincipalsOf, then all names are sent in one call. The status covers the batch as a
 * whole, so the caller does not learn which user an error came from.
 */
#include "cmd/velkserver/internal/logic/v2/user/batch_unlock_user_logic.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cmd/velkserver/internal/logic/v2/user/terminal_user_batch.h"
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/terminal_user/kerberos_user_management_service.h"

namespace velk::logic::user {

Answer<types::BatchUnlockUserResponse> BatchUnlockUserLogic::BatchUnlockUser(const types::BatchUnlockUserRequest& req) {
  auto log = MethodLogger("BatchUnlockUser");
  log.Debug(fmt::format("do BatchUnlockUser..., userIds:[{}]", fmt::join(req.user_ids, " ")));
  auto* krb = KerberosService(svcCtx);
  if (krb == nullptr) return Fail(entity::ServerInternalError);
  // Must come before the unlock call, which knows users by principal name only. An error here
  // returns with nothing unlocked.
  auto principals = PrincipalsOf(ctx, svcCtx, log, req.user_ids);
  if (!principals) return Fail(principals.error());
  // None of the ids names a user: nothing to act on.
  if (principals->empty()) return types::BatchUnlockUserResponse{};

  log.Debug(fmt::format("invoke KerberosUserManagementService.BatchUnlockUser, principalNames:[{}]", fmt::join(*principals, " ")));
  if (auto st = krb->BatchUnlockUser(ctx, *principals); !st) {
    log.Error("invoke KerberosUserManagementService.BatchUnlockUser failed,err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke KerberosUserManagementService.BatchUnlockUser success");
  return types::BatchUnlockUserResponse{};
}

}  // namespace velk::logic::user
