/*
 * Removes a batch of interfaces from a group by way of the relation service. One call covers the
 * whole list, so there is one status for the batch and no result for each id. That status becomes
 * an empty response or an error.
 */
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/relation/batch_remove_api_interface_from_group_logic.h"

#include "cmd/velkserver/internal/logic/v2/application/apiinterface/relation/relation_service_of.h"
#include "pkg/entity/application.h"

namespace velk::logic::application::apiinterface::relation {

// The ids go on as they came, in order and with duplicates.
Answer<types::BatchRemoveApiInterfaceFromGroupResponse> BatchRemoveApiInterfaceFromGroupLogic::BatchRemoveApiInterfaceFromGroup(const types::BatchRemoveApiInterfaceFromGroupRequest& req) {
  auto log = MethodLogger("BatchRemoveApiInterfaceFromGroup", req);
  log.Info("do BatchRemoveApiInterfaceFromGroup...");
  auto svc = RelationServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  auto st = (*svc)->BatchRemoveApiInterfaceFromGroup(ctx, req.group_id, req.api_interface_ids);
  // The service's error is logged and then returned as it is, so the caller sees the same error
  // that the log names.
  if (!st) {
    log.Error("invoke ApiInterfaceRelationService.BatchRemoveApiInterfaceFromGroup failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke ApiInterfaceRelationService.BatchRemoveApiInterfaceFromGroup success");
  log.Debug("do BatchRemoveApiInterfaceFromGroup completed");
  return types::BatchRemoveApiInterfaceFromGroupResponse{};
}

}  // namespace velk::logic::application::apiinterface::relation
