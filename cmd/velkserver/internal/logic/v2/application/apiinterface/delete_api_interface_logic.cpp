/*
 * Deletes one interface through the service's list-based delete, the call the batch endpoint also
 * uses, and answers with an empty record or the service's error.
 */
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/delete_api_interface_logic.h"

#include "cmd/velkserver/internal/logic/v2/application/apiinterface/api_interface_service_of.h"

namespace velk::logic::application::apiinterface {

Answer<types::DeleteApiInterfaceResponse> DeleteApiInterfaceLogic::DeleteApiInterface(
    const types::DeleteApiInterfaceRequest& req) {
  auto log = MethodLogger("DeleteApiInterface");
  log.Debug("invoke ApplicationLogic.DeleteApiInterface, id:" + req.id);
  auto svc = ApiInterfaceServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  // The braces build a list of one: id "a" is sent as {"a"}. An empty id also gives one element,
  // so it is not an empty list.
  if (auto st = (*svc)->DeleteApiInterface(ctx, {req.id}, req.delete_by_user_id); !st) {
    log.Error("invoke ApplicationLogic.DeleteApiInterface failed,err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke ApplicationLogic.DeleteApiInterface success");
  return types::DeleteApiInterfaceResponse{};
}

}  // namespace velk::logic::application::apiinterface
