/*
 * Creates one terminal group: the request is converted to an entity, passed to the group service,
 * and the resulting group is converted back for the response.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/group/create_terminal_group_logic.h"

#include "cmd/velkserver/internal/convert/terminal.h"
#include "cmd/velkserver/internal/convert/terminal_ops.h"
#include "cmd/velkserver/internal/logic/v2/terminal/group/group_service.h"
#include "framework/record/write.h"

namespace velk::logic::terminal::group {

Answer<types::CreateTerminalGroupResponse> CreateTerminalGroupLogic::CreateTerminalGroup(
    const types::CreateTerminalGroupRequest& req) {
  auto log = MethodLogger("CreateTerminalGroup", req);
  auto service = GroupService(svcCtx);
  if (!service) return Fail(service.error());
  // The converter is given the address of a reference, so its input is never null, and its result
  // is dereferenced directly.
  auto dto = *apiconvert::ApiCreateTerminalGroup2Entity(&req);
  if (DebugOn()) log.Debug("invoke TerminalGroupService.CreateGroup, dto:" + framework::record::ToLogJson(dto));
  auto group = (*service)->CreateGroup(ctx, dto);
  if (!group) {
    log.Error("invoke TerminalGroupService.CreateGroup failed, err:" + group.error().Text() + " ");
    return Fail(group.error());
  }
  if (DebugOn()) log.Debug("invoke TerminalGroupService.CreateGroup success, group:" + framework::record::ToLogJson(*group));
  types::CreateTerminalGroupResponse resp;
  // Success may come without a group. The empty optional is then passed on as a null pointer,
  // since its value must not be dereferenced.
  resp.group = apiconvert::EntityTerminalGroup2Api(group->has_value() ? &**group : nullptr);
  return resp;
}

}  // namespace velk::logic::terminal::group
