/*
 * Creates several terminal users in one batch call. Each request user is converted and logged
 * without its password, then the collected records go to the user service and its batch result is
 * converted for the answer.
 */
#include "cmd/velkserver/internal/logic/v2/user/batch_create_user_logic.h"

#include "cmd/velkserver/internal/convert/batch.h"
#include "cmd/velkserver/internal/convert/user_ops.h"
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "framework/record/log.h"
#include "pkg/entity/batch_resp.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/terminal_user/terminal_user_management_service.h"

namespace velk::logic::user {

Answer<types::BatchCreateUserResponse> BatchCreateUserLogic::BatchCreateUser(const types::BatchCreateUserRequest& req) {
  // Only the method name is given to the logger, not the request.
  auto log = MethodLogger("BatchCreateUser");
  auto* users = TerminalUserService(svcCtx);
  if (users == nullptr) return Fail(entity::ServerInternalError);
  std::vector<entity::CreateTerminalUserDTO> dtos;
  dtos.reserve(req.users.size());
  for (const auto& u : req.users) {
    auto dto = apiconvert::ApiCreateUser2Entity(&u);
    // Users that convert to nothing are left out, so dtos can be shorter than the request: three
    // users with one skipped give two records.
    if (!dto) continue;
    // A copy is cleared for the log, because dto must keep its password for the service.
    auto shown = *dto;
    shown.Password.clear();  // the log shows the record without its password
    log.Debug("invoke TerminalUserService.BatchCreateUser", {framework::record::LogAttr("user", shown)});
    dtos.push_back(std::move(*dto));
  }
  auto batch = users->BatchCreateUser(ctx, dtos);
  if (!batch) {
    log.Error("invoke TerminalUserService.BatchCreateUser failed, err:" + batch.error().Text());
    return Fail(batch.error());
  }
  log.Debug("invoke TerminalUserService.BatchCreateUser success");
  types::BatchCreateUserResponse resp;
  resp.response = apiconvert::EntityBatchError2API(ctx, batch->get());
  return resp;
}

}  // namespace velk::logic::user
