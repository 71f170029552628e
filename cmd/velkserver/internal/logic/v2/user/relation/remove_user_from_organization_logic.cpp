/*
 * Forwards an organization id and a user id to the terminal user relation service and relays the
 * outcome. An error from the service is logged and returned to the caller, and a null service is
 * answered with ServerInternalError before that call.
 */
#include "cmd/velkserver/internal/logic/v2/user/relation/remove_user_from_organization_logic.h"

#include "cmd/velkserver/internal/svc/user_group_services.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/user_group/terminal_user_relation_service.h"

namespace velk::logic::user::relation {

// The service offers no removal from an organization, so this route answers its failure.
Answer<types::RemoveUserFromOrganizationResponse> RemoveUserFromOrganizationLogic::RemoveUserFromOrganization(
    const types::RemoveUserFromOrganizationRequest& req) {
  auto log = MethodLogger("RemoveUserFromOrganization", req);
  auto* relations = svcCtx.UserGroups->TerminalUserRelationService.get();
  if (relations == nullptr) return Fail(entity::ServerInternalError);

  log.Debug("invoke TerminalUserRelationService.DeleteRelationshipWithOrganization, organizationId:" +
            req.organization_id + ", userId:" + req.user_id);
  // Organization first, user second: both ids are text, so the compiler is unlikely to catch a
  // swap.
  if (auto st = relations->DeleteRelationshipWithOrganization(ctx, req.organization_id, req.user_id); !st) {
    log.Error("invoke TerminalUserRelationService.DeleteRelationshipWithOrganization failed,err:" + st.error().Text());
    return Fail(st.error());
  }
  // Reached only if the service reports success; on its failure the handler has already returned.
  log.Debug("invoke TerminalUserRelationService.DeleteRelationshipWithOrganization success");
  return types::RemoveUserFromOrganizationResponse{};
}

}  // namespace velk::logic::user::relation
