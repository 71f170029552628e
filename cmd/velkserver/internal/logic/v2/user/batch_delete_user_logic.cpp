/*
 * Deletes the Kerberos principals of the listed users. PrincipalsOf turns the user ids into
 * principal names, and the whole list then goes to the Kerberos service in one call. That call
 * yields a single status, so an error stands for the batch and not for one user.
 */
#include "cmd/velkserver/internal/logic/v2/user/batch_delete_user_logic.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cmd/velkserver/internal/logic/v2/user/terminal_user_batch.h"
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/terminal_user/kerberos_user_management_service.h"

namespace velk::logic::user {

Answer<types::BatchDeleteUserResponse> BatchDeleteUserLogic::BatchDeleteUser(const types::BatchDeleteUserRequest& req) {
  auto log = MethodLogger("BatchDeleteUser");
  log.Debug(fmt::format("do BatchDeleteUser..., userIds:[{}]", fmt::join(req.user_ids, " ")));
  auto* krb = KerberosService(svcCtx);
  if (krb == nullptr) return Fail(entity::ServerInternalError);
  // The backend takes principal names, not user ids. A lookup error ends the request here, before
  // anything is deleted.
  auto principals = PrincipalsOf(ctx, svcCtx, log, req.user_ids);
  if (!principals) return Fail(principals.error());
  // None of the ids names a user: nothing to act on.
  if (principals->empty()) return types::BatchDeleteUserResponse{};

  log.Debug(fmt::format("invoke KerberosUserManagementService.BatchDeleteUser, principalNames:[{}]", fmt::join(*principals, " ")));
  if (auto st = krb->BatchDeleteUser(ctx, *principals); !st) {
    log.Error("invoke KerberosUserManagementService.BatchDeleteUser failed,err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke KerberosUserManagementService.BatchDeleteUser success");
  return types::BatchDeleteUserResponse{};
}

}  // namespace velk::logic::user
