/*
 * Removes one terminal from one group through the relation service. Success is an empty response,
 * since the service call returns only a status.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/relation/remove_terminal_from_group_logic.h"

#include "cmd/velkserver/internal/logic/v2/terminal/relation/relation_service.h"

namespace velk::logic::terminal::relation {

Answer<types::RemoveTerminalFromGroupResponse> RemoveTerminalFromGroupLogic::RemoveTerminalFromGroup(
    const types::RemoveTerminalFromGroupRequest& req) {
  auto log = MethodLogger("RemoveTerminalFromGroup", req);
  // Logged ahead of the lookup, so seeing this line does not prove that the service was called;
  // look for the failed or success line.
  log.Debug("invoke TerminalRelationshipService.DeleteRelationshipWithGroup");
  auto service = RelationService(svcCtx);
  if (!service) return Fail(service.error());
  if (auto st = (*service)->DeleteRelationshipWithGroup(ctx, req.group_id, req.terminal_id); !st) {
    log.Error("invoke TerminalRelationshipService.DeleteRelationshipWithGroup failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke TerminalRelationshipService.DeleteRelationshipWithGroup success");
  return types::RemoveTerminalFromGroupResponse{};
}

}  // namespace velk::logic::terminal::relation
