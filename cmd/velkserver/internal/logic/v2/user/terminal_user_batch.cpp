/*
 * Turns user ids into the principal names of the users found, with one batch read from the
 * terminal user service. The empty list is tested before the service is fetched, so it answers
 * BadRequestParameter even when there is no service.
 */
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_batch.h"

#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/terminal_user/terminal_user_management_service.h"

namespace velk::logic::user {

Result<std::vector<std::string>> PrincipalsOf(const Context& ctx, const svc::ServiceContext& svcCtx,
                                              const ContextLogger& log, const std::vector<std::string>& ids) {
  if (ids.empty()) {
    log.Error("len(UserIds) is 0");
    return Fail(entity::BadRequestParameter);
  }
  auto* users = TerminalUserService(svcCtx);
  if (users == nullptr) return Fail(entity::ServerInternalError);
  log.Debug("invoke TerminalUserService.BatchGetUserById, len(userIds):" + std::to_string(ids.size()));
  auto found = users->BatchGetUserById(ctx, ids);
  if (!found) {
    log.Error("invoke TerminalUserService.BatchGetUserById failed, err:" + found.error().Text());
    return Fail(found.error());
  }
  log.Debug("invoke TerminalUserService.BatchGetUserById success");
  std::vector<std::string> principals;
  // Sized by the users found, not by the ids asked for: the two lists can differ in length, so
  // callers must not pair them by index.
  principals.reserve(found->size());
  for (const auto& u : *found) principals.push_back(u.PrincipalName);
  return principals;
}

}  // namespace velk::logic::user
