/*
 * Carries out an update of one interface group: the request is copied field by field into a DTO,
 * handed to the interface service, and the group that comes back is converted for the response. A
 * request with an empty id ends before the service is looked up. Errors from the lookup and from
 * the update are passed on to the caller.
 */
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/group/update_api_interface_group_logic.h"

#include <optional>
#include <string>

#include "cmd/velkserver/internal/convert/application.h"
#include "cmd/velkserver/internal/convert/application_ops.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/api_interface_service_of.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/group/group_response_option.h"
#include "framework/record/write.h"

namespace velk::logic::application::apiinterface::group {

Answer<types::UpdateApiInterfaceGroupResponse> UpdateApiInterfaceGroupLogic::UpdateApiInterfaceGroup(const types::UpdateApiInterfaceGroupRequest& req) {
  auto log = MethodLogger("UpdateApiInterfaceGroup");
  // Nothing to address: answered as a success without a group.
  if (req.id.empty()) return types::UpdateApiInterfaceGroupResponse{};
  entity::UpdateApiInterfaceGroupDTO dto;
  dto.Id = req.id;
  dto.Name = req.name;
  dto.Comment = req.comment;
  // A list missing from the request leaves the DTO field at its default, while a list that is
  // present is copied even when it is empty.
  if (req.api_interface_ids) dto.ApiInterfaceIds = *req.api_interface_ids;
  dto.UpdateByUserId = req.update_by_user_id;
  log.Debug("invoke ApplicationLogic.UpdateApiInterfaceGroup, dto:" + framework::record::ToLogJson(dto));
  auto svc = ApiInterfaceServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  auto group = (*svc)->UpdateApiInterfaceGroup(ctx, dto);
  if (!group) {
    log.Error("invoke ApplicationLogic.UpdateApiInterfaceGroup failed,err:" + group.error().Text());
    return Fail(group.error());
  }
  log.Debug("invoke ApplicationLogic.UpdateApiInterfaceGroup success");
  // The converter takes a pointer, so the group held in the result is dereferenced and its address
  // passed; it lives until the return is done.
  return types::UpdateApiInterfaceGroupResponse{apiconvert::EntityApiInterfaceGroup2Api(&*group)};
}

}  // namespace velk::logic::application::apiinterface::group
