/*
 * Returns a user's terminal login and logout records, paged as requested. It first loads the user
 * to learn the account name, then queries the runtime service with a filter built from it, and
 * converts the records found. Both services must be present before either is called, and an error
 * from either one ends the method.
 */
#include "cmd/velkserver/internal/logic/v2/user/list_login_log_by_user_id_logic.h"

#include "cmd/velkserver/internal/convert/user_ops.h"
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "cmd/velkserver/internal/svc/runtime_services.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/runtime/terminal_runtime_service.h"
#include "pkg/service/terminal_user/terminal_user_management_service.h"

namespace velk::logic::user {

// The login store keeps user names, not ids: the user's account selects its records.
Answer<types::ListLoginLogByUserIdResponse> ListLoginLogByUserIdLogic::ListLoginLogByUserId(
    const types::ListLoginLogByUserIdRequest& req) {
  auto log = MethodLogger("ListLoginLogByUserId", req);
  auto* users = TerminalUserService(svcCtx);
  // Runtime may be absent from the context, so it is tested before its service pointer is read.
  auto* runtime = svcCtx.Runtime ? svcCtx.Runtime->TerminalRuntimeService.get() : nullptr;
  if (users == nullptr || runtime == nullptr) return Fail(entity::ServerInternalError);

  log.Debug("invoke TerminalUserService.GetUserById, userId:" + req.user_id);
  auto user = users->GetUserById(ctx, req.user_id);
  if (!user) {
    log.Error("invoke TerminalUserService.GetUserById failed, err:" + user.error().Text());
    return Fail(user.error());
  }
  log.Debug("invoke TerminalUserService.GetUserById success");
  types::ListLoginLogByUserIdResponse resp;
  // An empty name filter would select every user's records.
  if (user->UserAccount.empty()) return resp;

  entity::LoginTerminalFilter filter;
  filter.UserIdFilter = {req.user_id};
  filter.UserNameFilter = {user->UserAccount};
  entity::Paging paging{req.paging.offset, req.paging.limit};
  log.Debug("invoke TerminalRuntimeService.ListTerminalLoginLogoutRecordByFilter, userAccount:" + user->UserAccount);
  auto listed = runtime->ListTerminalLoginLogoutRecordByFilter(ctx, &filter, &paging);
  if (!listed) {
    log.Error("invoke TerminalRuntimeService.ListTerminalLoginLogoutRecordByFilter failed, err:" +
              listed.error().Text());
    return Fail(listed.error());
  }
  log.Debug("invoke TerminalRuntimeService.ListTerminalLoginLogoutRecordByFilter success");
  // The total is passed on as the service reports it, while count below is what survived
  // conversion. With 10 records, a reported total of 25 and one record that does not convert,
  // total is 25 and count is 9.
  resp.total = listed->second;
  for (const auto& r : listed->first)
    if (auto api = apiconvert::EntityUserLoginInfo2Api(&r)) resp.logs.push_back(std::move(*api));
  resp.count = static_cast<int64_t>(resp.logs.size());
  return resp;
}

}  // namespace velk::logic::user
