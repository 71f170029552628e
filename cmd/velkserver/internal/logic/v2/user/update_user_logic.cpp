/*
 * Applies one update request to a terminal user: account expiry, password state and, when sent,
 * password policy. The user is loaded first, and the later calls are keyed by the Id and
 * PrincipalName of that record rather than by request fields. After the checks come up to three
 * separate writes in fixed order: password state, account state, password policy. The first
 * failure ends the call with the service's own error, and nothing here undoes a write already
 * made.
 */
#include "cmd/velkserver/internal/logic/v2/user/update_user_logic.h"

#include "cmd/velkserver/internal/convert/user_ops.h"
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "framework/record/log.h"
#include "framework/utils/time.h"
#include "pkg/convert/time_format.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/terminal_user/kerberos_user_management_service.h"
#include "pkg/service/terminal_user/terminal_user_management_service.h"

namespace velk::logic::user {

// Everything is read and checked before the first write, so a refused request changes nothing.
Answer<types::UpdateUserResponse> UpdateUserLogic::UpdateUser(const types::UpdateUserRequest& req) {
  auto log = MethodLogger("UpdateUser");
  log.Debug("do UpdateUser...", {framework::record::LogAttr("req", req)});
  log.Debug("do UpdateUser..., passwordState", {framework::record::LogAttr("password_state", req.password_state)});
  // The flag may be absent, so it is tested before it is dereferenced for the log.
  if (req.password_state.password_never_expired)
    log.Debug(std::string("do UpdateUser..., passwordNeverExpired:") +
              (*req.password_state.password_never_expired ? "true" : "false"));
  auto* users = TerminalUserService(svcCtx);
  auto* krb = KerberosService(svcCtx);
  if (users == nullptr || krb == nullptr) return Fail(entity::ServerInternalError);

  auto user = users->GetUserById(ctx, req.id);
  if (!user) {
    log.Error("invoke TerminalUserService.GetUserById failed, err:" + user.error().Text());
    return Fail(user.error());
  }
  log.Debug("invoke TerminalUserService.GetUserById success");

  // The account's expiry.
  std::optional<framework::utils::Time> expiry;
  if (!req.expire_option.never_expire) {
    // Without never_expire a time is mandatory, so an empty text is refused rather than read as
    // "no expiry".
    if (req.expire_option.expire_time.empty()) {
      log.Error("req.ExpireOption.ExpireTime invalid, time:" + req.expire_option.expire_time);
      return Fail(entity::BadRequestParameter);
    }
    auto t = convert::DateTimeString2Time(req.expire_option.expire_time);
    // An unreadable text would otherwise be stored as the zero time.
    if (t.IsZero()) {
      log.Error("req.ExpireOption.ExpireTime invalid, time:" + req.expire_option.expire_time);
      return Fail(entity::BadRequestParameter);
    }
    expiry = t;
  }

  // The password state, for white-listed users only.
  const bool white = WhiteListed(svcCtx, *user);
  auto option = apiconvert::ApiUpdatePasswordState2Entity(&req.password_state);
  // An end date is worked out only when the request explicitly sets the flag to false. An absent
  // flag is not the same as false: like true, it skips the policy lookup and leaves
  // PasswordExpiredTime as the conversion delivered it.
  if (white && option && option->PasswordNeverExpired && !*option->PasswordNeverExpired) {
    auto policy = krb->GetUserPasswordPolicy(ctx, user->PrincipalName);
    if (!policy) {
      log.Error("invoke KerberosUserManagementService.GetUserPasswordPolicy failed, err:" + policy.error().Text());
      return Fail(policy.error());
    }
    // The lookup can succeed and still bring no policy, which has to be caught before
    // MaximumPasswordExpiration is read through the pointer.
    if (!*policy) {
      log.Error("invoke KerberosUserManagementService.GetUserPasswordPolicy failed, err:no password policy");
      return Fail(entity::ServerInternalError);
    }
    log.Debug("invoke KerberosUserManagementService.GetUserPasswordPolicy success");
    // The policy's maximum age is taken as seconds and counted from now, not from the last
    // password change: 86400 gives an expiry one day after this request.
    auto at = framework::utils::Time::Now().Add(std::chrono::seconds((*policy)->MaximumPasswordExpiration));
    option->PasswordExpiredTime = convert::EntityTime2LocalStringOfDateTime(at);
  }

  // For a user who is not white-listed the password state in the request is ignored without an
  // error.
  if (white) {
    if (auto st = krb->UpdateUserPasswordState(ctx, user->PrincipalName, option); !st) {
      log.Error("invoke KerberosUserManagementService.UpdateUserPasswordState failed, err:" + st.error().Text());
      return Fail(st.error());
    }
    log.Debug("invoke KerberosUserManagementService.UpdateUserPasswordState success");
  }

  // "Never expires" is expressed by removing the user's state, not by storing a special time.
  if (!expiry) {
    if (auto st = users->DeleteUserState(ctx, user->Id); !st) {
      log.Error("invoke TerminalUserService.DeleteUserState failed, userId:" + user->Id + " err:" + st.error().Text());
      return Fail(st.error());
    }
    log.Debug("invoke TerminalUserService.DeleteUserState success");
  } else {
    // Only ExpiredTime is filled in; the other fields of the state go out with their defaults.
    entity::UserState state;
    state.ExpiredTime = expiry;
    if (auto st = users->UpdateUserState(ctx, user->Id, state); !st) {
      log.Error("invoke TerminalUserService.UpdateUserState failed, userId:" + user->Id + " err:" + st.error().Text());
      return Fail(st.error());
    }
    log.Debug("invoke TerminalUserService.UpdateUserState success");
  }

  // The policy does not depend on the white list and is left alone when the request has none. The
  // service call takes a list, so the single principal is wrapped in one.
  if (req.password_policy) {
    auto dto = apiconvert::ApiUpdatePasswordPolicy2Entity(&*req.password_policy);
    if (auto st = krb->BatchUpdateUserPasswordPolicy(ctx, {user->PrincipalName}, dto); !st) {
      log.Error("invoke KerberosUserManagementService.BatchUpdateUserPasswordPolicy failed, err:" + st.error().Text());
      return Fail(st.error());
    }
    log.Debug("invoke KerberosUserManagementService.BatchUpdateUserPasswordPolicy success");
  }
  return types::UpdateUserResponse{};
}

}  // namespace velk::logic::user
