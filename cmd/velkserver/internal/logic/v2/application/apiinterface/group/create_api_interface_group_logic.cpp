/*
 * Creates one interface group: the request is converted to the service's input, the service
 * creates the group, and the returned group is converted back for the answer.
 */
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/group/create_api_interface_group_logic.h"

#include <optional>
#include <string>

#include "cmd/velkserver/internal/convert/application.h"
#include "cmd/velkserver/internal/convert/application_ops.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/api_interface_service_of.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/group/group_response_option.h"
#include "framework/record/write.h"

namespace velk::logic::application::apiinterface::group {

Answer<types::CreateApiInterfaceGroupResponse> CreateApiInterfaceGroupLogic::CreateApiInterfaceGroup(const types::CreateApiInterfaceGroupRequest& req) {
  auto log = MethodLogger("CreateApiInterfaceGroup");
  // Converted before the service is looked up, so the debug line below shows the input even when
  // the lookup then fails.
  auto dto = apiconvert::ApiCreateApiInterfaceGroup2Entity(&req);
  log.Debug("invoke ApplicationLogic.CreateApiInterfaceGroup, dtos:" + framework::record::ToLogJson(*dto));
  auto svc = ApiInterfaceServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  auto group = (*svc)->CreateApiInterfaceGroup(ctx, *dto);
  if (!group) {
    log.Error("invoke ApplicationLogic.CreateApiInterfaceGroup failed,err:" + group.error().Text());
    return Fail(group.error());
  }
  log.Debug("invoke ApplicationLogic.CreateApiInterfaceGroup success");
  // The answer is built from the group the service returned, not from the request, so it carries
  // the values the service gave back.
  return types::CreateApiInterfaceGroupResponse{apiconvert::EntityApiInterfaceGroup2Api(&*group)};
}

}  // namespace velk::logic::application::apiinterface::group
