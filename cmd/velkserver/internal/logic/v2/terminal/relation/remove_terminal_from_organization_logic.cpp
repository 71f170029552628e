/*
 * Removes one terminal from one organization through the relation service. An absent service or a
 * failed call returns its error, and success is an empty response.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/relation/remove_terminal_from_organization_logic.h"

#include "cmd/velkserver/internal/logic/v2/terminal/relation/relation_service.h"

namespace velk::logic::terminal::relation {

Answer<types::RemoveTerminalFromOrganizationResponse>
RemoveTerminalFromOrganizationLogic::RemoveTerminalFromOrganization(
    const types::RemoveTerminalFromOrganizationRequest& req) {
  auto log = MethodLogger("RemoveTerminalFromOrganization", req);
  log.Debug("invoke TerminalRelationshipService.DeleteRelationshipWithOrganization");
  auto service = RelationService(svcCtx);
  if (!service) return Fail(service.error());
  // The organization id precedes the terminal id, while the single update call takes the terminal
  // id first.
  if (auto st = (*service)->DeleteRelationshipWithOrganization(ctx, req.organization_id, req.terminal_id); !st) {
    log.Error("invoke TerminalRelationshipService.DeleteRelationshipWithOrganization failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke TerminalRelationshipService.DeleteRelationshipWithOrganization success");
  return types::RemoveTerminalFromOrganizationResponse{};
}

}  // namespace velk::logic::terminal::relation
