/*
 * Changes the login time configuration of several terminal users. The request is converted to a
 * DTO, passed to the terminal-user service in one call, and the batch result is converted back
 * into the API response. No Kerberos call is involved.
 */
#include "cmd/velkserver/internal/logic/v2/user/batch_update_user_login_time_config_logic.h"

#include "cmd/velkserver/internal/convert/batch.h"
#include "cmd/velkserver/internal/convert/user_ops.h"
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "pkg/entity/batch_resp.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/terminal_user/terminal_user_management_service.h"

namespace velk::logic::user {

Answer<types::BatchUpdateUserLoginTimeConfigResponse> BatchUpdateUserLoginTimeConfigLogic::BatchUpdateUserLoginTimeConfig(
    const types::BatchUpdateUserLoginTimeConfigRequest& req) {
  auto log = MethodLogger("BatchUpdateUserLoginTimeConfig");
  auto* users = TerminalUserService(svcCtx);
  if (users == nullptr) return Fail(entity::ServerInternalError);
  // A conversion without a result falls back to a default DTO instead of dereferencing an empty
  // value.
  auto dto =
      apiconvert::ApiBatchUpdateUserLoginConfig2Entity(&req).value_or(entity::BatchUpdateUserLoginTimeConfigDTO{});
  log.Debug("invoke TerminalUserService.BatchUpdateUserLoginTimeConfig, len(userIds):" +
            std::to_string(dto.UserIds.size()));
  auto batch = users->BatchUpdateUserLoginTimeConfig(ctx, dto);
  // This covers an error of the whole call. What the batch itself recorded travels to the caller
  // through the conversion below.
  if (!batch) {
    log.Error("invoke TerminalUserService.BatchUpdateUserLoginTimeConfig failed, err:" + batch.error().Text());
    return Fail(batch.error());
  }
  log.Debug("invoke TerminalUserService.BatchUpdateUserLoginTimeConfig success");
  types::BatchUpdateUserLoginTimeConfigResponse resp;
  resp.response = apiconvert::EntityBatchError2API(ctx, batch->get());
  return resp;
}

}  // namespace velk::logic::user
