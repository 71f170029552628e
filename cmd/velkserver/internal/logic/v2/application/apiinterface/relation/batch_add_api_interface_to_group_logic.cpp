/*
 * Adds a batch of interfaces to a group by way of the relation service. The group id and the
 * interface ids are passed as plain arguments, without a DTO and without an acting user. A success
 * is answered with an empty response.
 */
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/relation/batch_add_api_interface_to_group_logic.h"

#include "cmd/velkserver/internal/logic/v2/application/apiinterface/relation/relation_service_of.h"
#include "pkg/entity/application.h"

namespace velk::logic::application::apiinterface::relation {

// The ids go on as they came, in order and with duplicates.
Answer<types::BatchAddApiInterfaceToGroupResponse> BatchAddApiInterfaceToGroupLogic::BatchAddApiInterfaceToGroup(const types::BatchAddApiInterfaceToGroupRequest& req) {
  auto log = MethodLogger("BatchAddApiInterfaceToGroup", req);
  log.Info("do BatchAddApiInterfaceToGroup...");
  auto svc = RelationServiceOf(svcCtx);
  // Without a relation service the caller gets the lookup's error, and no error line is written by
  // this method.
  if (!svc) return Fail(svc.error());
  auto st = (*svc)->BatchAddApiInterfaceToGroup(ctx, req.group_id, req.api_interface_ids);
  if (!st) {
    log.Error("invoke ApiInterfaceRelationService.BatchAddApiInterfaceToGroup failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke ApiInterfaceRelationService.BatchAddApiInterfaceToGroup success");
  log.Debug("do BatchAddApiInterfaceToGroup completed");
  return types::BatchAddApiInterfaceToGroupResponse{};
}

}  // namespace velk::logic::application::apiinterface::relation
