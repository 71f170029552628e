/*
 * Lists one page of terminal users: the request's filter and paging become entities, the terminal
 * user service is asked once, and the users it returns are converted back for the response. A
 * missing service answers ServerInternalError, and a failed call hands on its own error.
 */
#include "cmd/velkserver/internal/logic/v2/user/list_terminal_user_by_filter_logic.h"

#include "cmd/velkserver/internal/convert/user_ops.h"
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/terminal_user/terminal_user_management_service.h"

namespace velk::logic::user {

Answer<types::ListTerminalUserByFilterResponse> ListTerminalUserByFilterLogic::ListTerminalUserByFilter(
    const types::ListTerminalUserByFilterRequest& req) {
  auto log = MethodLogger("ListTerminalUserByFilter");
  auto* users = TerminalUserService(svcCtx);
  if (users == nullptr) return Fail(entity::ServerInternalError);
  std::optional<entity::TerminalUserFilter> filter;
  if (req.filter) filter = apiconvert::ApiTerminalUserFilter2Entity(&*req.filter);
  entity::Paging paging{req.paging.offset, req.paging.limit};
  log.Debug("invoke TerminalUserService.ListTerminalUserByFilter");
  // An absent filter reaches the service as a null pointer; a present one lives in the local
  // optional, which outlasts the call.
  auto listed = users->ListTerminalUserByFilter(ctx, filter ? &*filter : nullptr, paging);
  if (!listed) {
    log.Error("invoke TerminalUserService.ListTerminalUserByFilter failed, err:" + listed.error().Text());
    return Fail(listed.error());
  }
  log.Debug("invoke TerminalUserService.ListTerminalUserByFilter success");
  types::ListTerminalUserByFilterResponse resp;
  resp.total = listed->second;
  for (const auto& u : listed->first)
    if (auto api = apiconvert::EntityTerminalUser2Api(&u)) resp.users.push_back(std::move(*api));
  // Counted after the conversion, which may drop a user: 10 listed with 1 dropped gives count 9,
  // while total stays the service's figure.
  resp.count = static_cast<int64_t>(resp.users.size());
  return resp;
}

}  // namespace velk::logic::user
