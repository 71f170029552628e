/*
 * Deletes the link between one user and one group by a call to the terminal user relation service.
 * Neither id is looked up first, so an unknown id or an absent link is for the service to judge.
 * Success answers an empty record.
 */
#include "cmd/velkserver/internal/logic/v2/user/relation/remove_user_from_group_logic.h"

#include "cmd/velkserver/internal/svc/user_group_services.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/user_group/terminal_user_relation_service.h"

namespace velk::logic::user::relation {

Answer<types::RemoveUserFromGroupResponse> RemoveUserFromGroupLogic::RemoveUserFromGroup(
    const types::RemoveUserFromGroupRequest& req) {
  auto log = MethodLogger("RemoveUserFromGroup", req);
  auto* relations = svcCtx.UserGroups->TerminalUserRelationService.get();
  if (relations == nullptr) return Fail(entity::ServerInternalError);

  log.Debug("invoke TerminalUserRelationService.DeleteRelationshipWithGroup, groupId:" + req.group_id +
            ", userId:" + req.user_id);
  // The status exists only within this if, so its error is logged and returned here.
  if (auto st = relations->DeleteRelationshipWithGroup(ctx, req.group_id, req.user_id); !st) {
    log.Error("invoke TerminalUserRelationService.DeleteRelationshipWithGroup failed,err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke TerminalUserRelationService.DeleteRelationshipWithGroup success");
  return types::RemoveUserFromGroupResponse{};
}

}  // namespace velk::logic::user::relation
