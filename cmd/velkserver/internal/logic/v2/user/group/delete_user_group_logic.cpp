/*
 * Deletes one user group by the id in the request. The service's status decides the outcome: a
 * failure is logged and returned as the error, while success yields a default-constructed
 * response.
 */
#include "cmd/velkserver/internal/logic/v2/user/group/delete_user_group_logic.h"

#include "cmd/velkserver/internal/svc/user_group_services.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/user_group/terminal_user_group_service.h"

namespace velk::logic::user::group {

Answer<types::DeleteUserGroupResponse> DeleteUserGroupLogic::DeleteUserGroup(const types::DeleteUserGroupRequest& req) {
  auto log = MethodLogger("DeleteUserGroup", req);
  // A borrowed pointer: ownership stays with the service context, so it must not be deleted here.
  auto* groups = svcCtx.UserGroups->TerminalUserGroupService.get();
  if (groups == nullptr) return Fail(entity::ServerInternalError);

  log.Debug("invoke TerminalUserGroupService.DeleteUserGroup, groupId:" + req.id);
  if (auto st = groups->DeleteUserGroup(ctx, req.id); !st) {
    log.Error("invoke TerminalUserGroupService.DeleteUserGroup failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke TerminalUserGroupService.DeleteUserGroup success");
  return types::DeleteUserGroupResponse{};
}

}  // namespace velk::logic::user::group
