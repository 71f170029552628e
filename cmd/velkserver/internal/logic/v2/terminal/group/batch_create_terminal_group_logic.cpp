/*
 * Creates several terminal groups in one service call and reports the outcome per batch. An error
 * from the call itself fails the request, while a returned batch result is converted into the
 * response.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/group/batch_create_terminal_group_logic.h"

#include "cmd/velkserver/internal/convert/batch.h"
#include "cmd/velkserver/internal/convert/terminal_ops.h"
#include "cmd/velkserver/internal/logic/v2/terminal/group/group_service.h"
#include "framework/record/write.h"
#include "pkg/entity/batch_resp.h"

namespace velk::logic::terminal::group {

// Refused items are no failure: they come back under "response" with their codes.
Answer<types::BatchCreateTerminalGroupResponse> BatchCreateTerminalGroupLogic::BatchCreateTerminalGroup(
    const types::BatchCreateTerminalGroupRequest& req) {
  auto log = MethodLogger("BatchCreateTerminalGroup");
  auto service = GroupService(svcCtx);
  if (!service) return Fail(service.error());
  auto dtos = apiconvert::ApiBatchCreateTerminalGroup2Entity(&req);
  // The check comes first because the argument would otherwise be rendered to JSON even when debug
  // lines are off.
  if (DebugOn()) log.Debug("invoke TerminalGroupService.BatchCreateGroup, dtos:" + framework::record::ToLogJson(dtos));
  auto batch = (*service)->BatchCreateGroup(ctx, dtos);
  if (!batch) {
    log.Error("invoke TerminalGroupService.BatchCreateGroup failed,err:" + batch.error().Text());
    return Fail(batch.error());
  }
  log.Debug("invoke TerminalGroupService.BatchCreateGroup success");
  types::BatchCreateTerminalGroupResponse resp;
  // batch holds a smart pointer and keeps ownership; the converter only gets the raw pointer.
  resp.response = apiconvert::EntityBatchError2API(ctx, batch->get());
  return resp;
}

}  // namespace velk::logic::terminal::group
