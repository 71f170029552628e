/*
 * Helpers for endpoints that take lists of user ids: one refuses an oversized list, one cuts a
 * joined text into ids and one fetches the users. They share no state and do not call each other,
 * so a caller that wants the size limit must check it before the lookup.
 */
#include "cmd/velkserver/internal/logic/v2/user/password_support.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cmd/velkserver/internal/config/config.h"
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "pkg/entity/error_code.h"
#include "pkg/entity/terminal_user.h"
#include "pkg/service/terminal_user/terminal_user_management_service.h"

namespace velk::logic::user {

Status CheckBatchSize(const svc::ServiceContext& svcCtx, const ContextLogger& log, std::size_t count) {
  // Without a configuration the limit is 500, so 500 ids pass and 501 are refused.
  const int64_t limit = svcCtx.Config ? svcCtx.Config->Application.MaxSizeOfBatchOperation : 500;
  // Compared as signed numbers, because a negative limit turned unsigned would become huge and let
  // every list pass.
  if (static_cast<int64_t>(count) > limit) {
    log.Error(fmt::format("len(UserIds) too large, max_size_of_batch_operation:{}, req:{}", limit, count));
    return Fail(entity::BadRequestParameter);
  }
  return {};
}

std::vector<std::string> SplitUserIds(const std::string& joined) {
  std::vector<std::string> out;
  std::string::size_type start = 0;
  for (;;) {
    // For "a," the first round pushes "a" and moves start to 2, the length of the text; find then
    // gives npos and substr(2) is still valid, adding an empty id.
    auto comma = joined.find(',', start);
    if (comma == std::string::npos) {
      out.push_back(joined.substr(start));
      return out;
    }
    out.push_back(joined.substr(start, comma - start));
    start = comma + 1;
  }
}

Result<std::vector<entity::TerminalUser>> LookUpUsers(const Context& ctx, const svc::ServiceContext& svcCtx,
                                                      const ContextLogger& log, const std::vector<std::string>& ids) {
  auto* users = TerminalUserService(svcCtx);
  if (users == nullptr) return Fail(entity::ServerInternalError);
  log.Debug(fmt::format("invoke TerminalUserService.BatchGetUserById, userIds:[{}]", fmt::join(ids, " ")));
  auto found = users->BatchGetUserById(ctx, ids);
  if (!found) {
    log.Error(fmt::format("invoke TerminalUserService.BatchGetUserById failed, userIds:[{}], err:{}",
                          fmt::join(ids, " "), found.error().Text()));
    return Fail(found.error());
  }
  log.Debug("invoke TerminalUserService.BatchGetUserById success, len(users):" + std::to_string(found->size()));
  return found;
}

}  // namespace velk::logic::user
