/*
 * Sets the stored version content of one terminal's policy. The handler builds the object-version
 * key from the serial number in the request, turns it into a record id, and asks the version
 * service to update the record by that id. The service's error is returned unchanged.
 */
#include "cmd/velkserver/internal/logic/v2/version/update_terminal_policy_version_logic.h"

#include "cmd/velkserver/internal/svc/config_services.h"
#include "framework/record/write.h"
#include "pkg/entity/error_code.h"
#include "pkg/entity/object_version.h"
#include "pkg/service/config/object_version_management_service.h"

namespace velk::logic::version {

Answer<types::UpdateTerminalPolicyVersionResponse> UpdateTerminalPolicyVersionLogic::UpdateTerminalPolicyVersion(
    const types::UpdateTerminalPolicyVersionRequest& req) {
  auto log = MethodLogger("UpdateTerminalPolicyVersion", req);
  // A terminal's own policy version: version type 0 (none of the global kinds), object type terminal,
  // keyed by the serial number as received.
  entity::ObjectVersion key;
  key.VersionType = static_cast<entity::VersionType>(0);
  key.ObjectType = entity::ObjectType::Terminal;
  key.ObjectId = req.devsn;
  // GenerateId works on the key as filled so far, so the three assignments have to stay above this
  // line.
  entity::UpdateObjectVersionDTO dto{key.GenerateId(), req.version_content};
  log.Debug("invoke ObjectVersionManagementService.UpdateVersionById, dto:" + framework::record::ToLogJson(dto));
  // Both the configuration area and the service inside it may be unset, so each is tested before
  // the call.
  if (!svcCtx.Configs || !svcCtx.Configs->ObjectVersionManagementService) return Fail(entity::ServerInternalError);
  if (auto st = svcCtx.Configs->ObjectVersionManagementService->UpdateVersionById(ctx, dto); !st) {
    log.Error("invoke ObjectVersionManagementService.UpdateVersionById failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke ObjectVersionManagementService.UpdateVersionById success...");
  return types::UpdateTerminalPolicyVersionResponse{};
}

}  // namespace velk::logic::version
