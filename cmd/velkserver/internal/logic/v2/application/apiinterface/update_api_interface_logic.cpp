/*
 * Updates one interface and answers with its state as the service returns it. The request fields
 * are copied into a DTO, which is logged and sent to the interface service; the result is then
 * converted for the response. A request with an empty id never reaches the service.
 */
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/update_api_interface_logic.h"

#include "cmd/velkserver/internal/convert/application.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/api_interface_service_of.h"
#include "framework/record/write.h"

namespace velk::logic::application::apiinterface {

// "api_redirect_address" is accepted and not used; `Editable` is never changed here.
Answer<types::UpdateApiInterfaceResponse> UpdateApiInterfaceLogic::UpdateApiInterface(
    const types::UpdateApiInterfaceRequest& req) {
  auto log = MethodLogger("UpdateApiInterface");
  // Nothing to address: answered as a success without an interface.
  if (req.id.empty()) return types::UpdateApiInterfaceResponse{};
  // The fields are copied without checks or defaults, so how an absent value is treated is not
  // decided in this method.
  entity::UpdateApiInterfaceDTO dto;
  dto.Id = req.id;
  dto.Name = req.name;
  dto.Comment = req.comment;
  dto.ApiPath = req.api_path;
  dto.ApiMethod = req.api_method;
  dto.GroupId = req.group_id;
  dto.UpdateByUserId = req.update_by_user_id;
  log.Debug("invoke ApplicationLogic.UpdateApiInterface, dto:" + framework::record::ToLogJson(dto));
  auto svc = ApiInterfaceServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  auto api = (*svc)->UpdateApiInterface(ctx, dto);
  // The result must be tested before it is dereferenced below, since a failed update holds an
  // error and no interface.
  if (!api) {
    log.Error("invoke ApplicationLogic.UpdateApiInterface failed,err:" + api.error().Text());
    return Fail(api.error());
  }
  log.Debug("invoke ApplicationLogic.UpdateApiInterface success");
  return types::UpdateApiInterfaceResponse{apiconvert::EntityApiInterface2Api(&*api)};
}

}  // namespace velk::logic::application::apiinterface
