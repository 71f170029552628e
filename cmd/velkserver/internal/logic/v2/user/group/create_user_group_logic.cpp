/*
 * Creates a user group from the request's name and comment and returns the record the service
 * reports back. The request is first narrowed to a DTO, the DTO is logged and sent, and the
 * created entity is converted for the API.
 */
#include "cmd/velkserver/internal/logic/v2/user/group/create_user_group_logic.h"

#include "cmd/velkserver/internal/convert/user.h"
#include "cmd/velkserver/internal/svc/user_group_services.h"
#include "framework/record/write.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/user_group/terminal_user_group_service.h"

namespace velk::logic::user::group {

// The creator and editability of the request are not passed on: the backend records neither.
Answer<types::CreateUserGroupResponse> CreateUserGroupLogic::CreateUserGroup(const types::CreateUserGroupRequest& req) {
  auto log = MethodLogger("CreateUserGroup", req);
  auto* groups = svcCtx.UserGroups->TerminalUserGroupService.get();
  if (groups == nullptr) return Fail(entity::ServerInternalError);

  entity::CreateTerminalUserGroupDTO dto;
  dto.Name = req.name;
  dto.Comment = req.comment;
  log.Debug("invoke TerminalUserGroupService.CreateUserGroup, group:" + framework::record::ToLogJson(dto));
  auto created = groups->CreateUserGroup(ctx, dto);
  if (!created) {
    log.Error("invoke TerminalUserGroupService.CreateUserGroup failed, err:" + created.error().Text());
    return Fail(created.error());
  }
  log.Debug("invoke TerminalUserGroupService.CreateUserGroup success,groupId:" + created->Id);
  // The response is converted from the service's result, not from the request; the check above
  // ensures that result exists.
  return types::CreateUserGroupResponse{apiconvert::EntityUserGroup2Api(&*created)};
}

}  // namespace velk::logic::user::group
