/*
 * Changes the status of several terminal users. Unlike the Kerberos batches in this directory, it
 * works on user ids directly through the terminal-user service, and the response carries the batch
 * result converted for the API.
 */
#include "cmd/velkserver/internal/logic/v2/user/batch_update_terminal_user_status_logic.h"

#include "cmd/velkserver/internal/convert/batch.h"
#include "cmd/velkserver/internal/convert/user_ops.h"
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "pkg/entity/batch_resp.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/terminal_user/terminal_user_management_service.h"

namespace velk::logic::user {

Answer<types::BatchUpdateTerminalUserStatusResponse> BatchUpdateTerminalUserStatusLogic::BatchUpdateTerminalUserStatus(
    const types::BatchUpdateTerminalUserStatusRequest& req) {
  auto log = MethodLogger("BatchUpdateTerminalUserStatus");
  auto* users = TerminalUserService(svcCtx);
  if (users == nullptr) return Fail(entity::ServerInternalError);
  // If the converter gives nothing, an empty DTO is used, so the call below still has a valid
  // argument.
  auto dto = apiconvert::ApiBatchUpdateUserStatus2Entity(&req).value_or(entity::BatchUpdateUserStatusDTO{});
  log.Debug("invoke TerminalUserService.BatchUpdateUserStatus, len(userIds):" + std::to_string(dto.UserIds.size()));
  auto batch = users->BatchUpdateUserStatus(ctx, dto);
  // Only a failure of the call as a whole ends here; results held in the batch are converted
  // below.
  if (!batch) {
    log.Error("invoke TerminalUserService.BatchUpdateUserStatus failed, err:" + batch.error().Text());
    return Fail(batch.error());
  }
  log.Debug("invoke TerminalUserService.BatchUpdateUserStatus success");
  types::BatchUpdateTerminalUserStatusResponse resp;
  resp.response = apiconvert::EntityBatchError2API(ctx, batch->get());
  return resp;
}

}  // namespace velk::logic::user
