/*
 * Deletes several terminal groups by id in one service call and converts the batch result into the
 * response. Only an error from the service lookup or from the call itself fails the request.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/group/batch_delete_terminal_group_logic.h"

#include "cmd/velkserver/internal/convert/batch.h"
#include "cmd/velkserver/internal/logic/v2/terminal/group/group_service.h"
#include "framework/record/write.h"
#include "pkg/entity/batch_resp.h"

namespace velk::logic::terminal::group {

// Refused items are no failure: they come back under "response" with their codes.
Answer<types::BatchDeleteTerminalGroupResponse> BatchDeleteTerminalGroupLogic::BatchDeleteTerminalGroup(
    const types::BatchDeleteTerminalGroupRequest& req) {
  auto log = MethodLogger("BatchDeleteTerminalGroup");
  auto service = GroupService(svcCtx);
  if (!service) return Fail(service.error());
  // The ids go to the service just as the request gave them, with no check for an empty list or
  // duplicates here.
  if (DebugOn()) log.Debug("invoke TerminalGroupService.BatchDeleteGroup, ids:" + framework::record::ToLogJson(req.ids));
  auto batch = (*service)->BatchDeleteGroup(ctx, req.ids);
  if (!batch) {
    log.Error("invoke TerminalGroupService.BatchDeleteGroup failed,err:" + batch.error().Text());
    return Fail(batch.error());
  }
  log.Debug("invoke TerminalGroupService.BatchDeleteGroup success");
  types::BatchDeleteTerminalGroupResponse resp;
  // The result stays owned by batch, which outlives this conversion.
  resp.response = apiconvert::EntityBatchError2API(ctx, batch->get());
  return resp;
}

}  // namespace velk::logic::terminal::group
