/*
 * Sends a user group's new name and comment to the service under the group's id. One constant DTO
 * feeds both the service call and the response, so the two cannot disagree, and a failed update
 * returns before any response is built.
 */
#include "cmd/velkserver/internal/logic/v2/user/group/update_user_group_logic.h"

#include "cmd/velkserver/internal/svc/user_group_services.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/user_group/terminal_user_group_service.h"

namespace velk::logic::user::group {

// The answer repeats what was asked for; nothing is read back from the backend.
Answer<types::UpdateUserGroupResponse> UpdateUserGroupLogic::UpdateUserGroup(const types::UpdateUserGroupRequest& req) {
  auto log = MethodLogger("UpdateUserGroup");
  auto* groups = svcCtx.UserGroups->TerminalUserGroupService.get();
  if (groups == nullptr) return Fail(entity::ServerInternalError);

  const entity::UpdateTerminalUserGroupDTO dto{.Id = req.id, .Name = req.name, .Comment = req.comment};
  log.Debug("invoke TerminalUserGroupService.UpdateUserGroup, groupId:" + dto.Id);
  if (auto st = groups->UpdateUserGroup(ctx, dto); !st) {
    log.Error("invoke TerminalUserGroupService.UpdateUserGroup failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke TerminalUserGroupService.UpdateUserGroup success");
  // Only the id, name and comment are filled in; any other field keeps its default and says
  // nothing about stored values.
  types::UserGroup group;
  group.id = dto.Id;
  group.name = dto.Name;
  group.comment = dto.Comment;
  return types::UpdateUserGroupResponse{std::move(group)};
}

}  // namespace velk::logic::user::group
