/*
 * Deletes one terminal group by id through the group service, returning any service error to the
 * caller.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/group/delete_terminal_group_logic.h"

#include "cmd/velkserver/internal/logic/v2/terminal/group/group_service.h"

namespace velk::logic::terminal::group {

// No record on success either: the bare route answers null.
Answer<types::DeleteTerminalGroupResponse> DeleteTerminalGroupLogic::DeleteTerminalGroup(
    const types::DeleteTerminalGroupRequest& req) {
  auto log = MethodLogger("DeleteTerminalGroup", req);
  auto service = GroupService(svcCtx);
  if (!service) return Fail(service.error());
  log.Debug("invoke TerminalGroupService.DeleteGroup, id:" + req.id);
  // The service reports only a status, so there is no record to convert and success is answered
  // with NoData.
  if (auto st = (*service)->DeleteGroup(ctx, req.id); !st) {
    log.Error("invoke TerminalGroupService.DeleteGroup failed, err:" + st.error().Text() + " ");
    return Fail(st.error());
  }
  log.Debug("invoke TerminalGroupService.DeleteGroup success");
  return NoData;
}

}  // namespace velk::logic::terminal::group
