/*
 * Hands the request's id list to the interface service in one delete call and turns the returned
 * status into an empty record or an error. The service is looked up first, so a context built
 * without it ends the request before any delete is tried.
 */
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/batch_delete_api_interface_logic.h"

#include "cmd/velkserver/internal/logic/v2/application/apiinterface/api_interface_service_of.h"
#include "framework/record/write.h"

namespace velk::logic::application::apiinterface {

// No batch limit here; the service refuses an empty list.
Answer<types::BatchDeleteApiInterfaceResponse> BatchDeleteApiInterfaceLogic::BatchDeleteApiInterface(
    const types::BatchDeleteApiInterfaceRequest& req) {
  auto log = MethodLogger("BatchDeleteApiInterface");
  log.Debug("invoke ApplicationLogic.BatchDeleteApiInterface, ids:" + framework::record::ToJson(req.ids));
  auto svc = ApiInterfaceServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  // The single delete uses this same service method with a list of one, so a change to it reaches
  // both endpoints.
  if (auto st = (*svc)->DeleteApiInterface(ctx, req.ids, req.delete_by_user_id); !st) {
    log.Error("invoke ApplicationLogic.BatchDeleteApiInterface failed,err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke ApplicationLogic.BatchDeleteApiInterface success");
  return types::BatchDeleteApiInterfaceResponse{};
}

}  // namespace velk::logic::application::apiinterface
