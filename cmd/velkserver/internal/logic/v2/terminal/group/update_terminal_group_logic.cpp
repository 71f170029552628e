/*
 * Updates one terminal group: the request becomes an entity, the group service applies it, and the
 * group it returns is converted for the response.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/group/update_terminal_group_logic.h"

#include "cmd/velkserver/internal/convert/terminal.h"
#include "cmd/velkserver/internal/convert/terminal_ops.h"
#include "cmd/velkserver/internal/logic/v2/terminal/group/group_service.h"
#include "framework/record/write.h"

namespace velk::logic::terminal::group {

Answer<types::UpdateTerminalGroupResponse> UpdateTerminalGroupLogic::UpdateTerminalGroup(
    const types::UpdateTerminalGroupRequest& req) {
  auto log = MethodLogger("UpdateTerminalGroup", req);
  auto service = GroupService(svcCtx);
  if (!service) return Fail(service.error());
  auto dto = *apiconvert::ApiUpdateTerminalGroup2Entity(&req);
  // The entity is rendered to JSON only when debug logging is on, which spares that work
  // otherwise.
  if (DebugOn()) log.Debug("invoke TerminalGroupService.UpdateGroup, dto:" + framework::record::ToLogJson(dto));
  auto group = (*service)->UpdateGroup(ctx, dto);
  if (!group) {
    log.Error("invoke TerminalGroupService.UpdateTerminalGroup failed, err:" + group.error().Text() + " ");
    return Fail(group.error());
  }
  if (DebugOn()) log.Debug("invoke TerminalGroupService.UpdateGroup success, group:" + framework::record::ToLogJson(*group));
  types::UpdateTerminalGroupResponse resp;
  // The service can succeed with an empty optional; it is turned into a null pointer for the
  // converter instead of being dereferenced.
  resp.group = apiconvert::EntityTerminalGroup2Api(group->has_value() ? &**group : nullptr);
  return resp;
}

}  // namespace velk::logic::terminal::group
