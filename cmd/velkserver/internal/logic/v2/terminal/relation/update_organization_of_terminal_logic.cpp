/*
 * Changes the organization of one terminal through the relation service. The call reports only a
 * status, so success is an empty response and failure passes on the service's error.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/relation/update_organization_of_terminal_logic.h"

#include "cmd/velkserver/internal/logic/v2/terminal/relation/relation_service.h"

namespace velk::logic::terminal::relation {

Answer<types::UpdateOrganizationOfTerminalResponse> UpdateOrganizationOfTerminalLogic::UpdateOrganizationOfTerminal(
    const types::UpdateOrganizationOfTerminalRequest& req) {
  auto log = MethodLogger("UpdateOrganizationOfTerminal", req);
  log.Debug("invoke TerminalRelationshipService.UpdateRelationshipWithOrganization");
  auto service = RelationService(svcCtx);
  if (!service) return Fail(service.error());
  // The terminal id comes first and the new organization id second, the reverse of the single
  // remove call.
  if (auto st = (*service)->UpdateRelationshipWithOrganization(ctx, req.terminal_id, req.organization_id); !st) {
    log.Error("invoke TerminalRelationshipService.UpdateRelationshipWithOrganization failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke TerminalRelationshipService.UpdateRelationshipWithOrganization success");
  return types::UpdateOrganizationOfTerminalResponse{};
}

}  // namespace velk::logic::terminal::relation
