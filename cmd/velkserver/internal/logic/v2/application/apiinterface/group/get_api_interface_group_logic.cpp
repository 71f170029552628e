/*
 * Reads one interface group by id, adds the interface count and interfaces if the request's
 * response option asks for them, and converts the result for the answer.
 */
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/group/get_api_interface_group_logic.h"

#include <optional>
#include <string>

#include "cmd/velkserver/internal/convert/application.h"
#include "cmd/velkserver/internal/convert/application_ops.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/api_interface_service_of.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/group/group_response_option.h"
#include "framework/record/write.h"

namespace velk::logic::application::apiinterface::group {

Answer<types::GetApiInterfaceGroupResponse> GetApiInterfaceGroupLogic::GetApiInterfaceGroup(const types::GetApiInterfaceGroupRequest& req) {
  auto log = MethodLogger("GetApiInterfaceGroup");
  log.Debug("invoke ApplicationLogic.GetApiInterfaceGroup, id:" + req.id);
  auto svc = ApiInterfaceServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  auto group = (*svc)->GetApiInterfaceGroup(ctx, req.id);
  // Unlike the lookup by name, no error code is turned into a normal answer here: whatever the
  // service reports fails the request.
  if (!group) {
    log.Error("invoke ApplicationLogic.GetApiInterfaceGroup failed,err:" + group.error().Text());
    return Fail(group.error());
  }
  // The helper writes into the local group, so it must run after the check above and before the
  // conversion below. If it fails, the group already read is dropped and only the error is
  // answered.
  if (auto st = getApiInterfaceInfoByGroupResponseOption(ctx, svcCtx, *group,
                                                         req.response_option ? &*req.response_option : nullptr);
      !st) {
    log.Error("invoke getApiInterfaceInfoByGroupResponseOption failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke ApplicationLogic.GetApiInterfaceGroup success");
  return types::GetApiInterfaceGroupResponse{apiconvert::EntityApiInterfaceGroup2Api(&*group)};
}

}  // namespace velk::logic::application::apiinterface::group
