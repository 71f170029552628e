/*
 * Removes a batch of interfaces from an application by way of the relation service. It follows the
 * same path as the batch add: look up the service, fill the DTO, make one call and turn its status
 * into the answer. The response carries no data about what was removed.
 */
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/relation/batch_remove_api_interface_from_application_logic.h"

#include "cmd/velkserver/internal/logic/v2/application/apiinterface/relation/relation_service_of.h"
#include "pkg/entity/application.h"

namespace velk::logic::application::apiinterface::relation {

// The ids go on as they came, in order and with duplicates.
Answer<types::BatchRemoveApiInterfaceFromApplicationResponse> BatchRemoveApiInterfaceFromApplicationLogic::BatchRemoveApiInterfaceFromApplication(const types::BatchRemoveApiInterfaceFromApplicationRequest& req) {
  auto log = MethodLogger("BatchRemoveApiInterfaceFromApplication", req);
  log.Info("do BatchRemoveApiInterfaceFromApplication...");
  auto svc = RelationServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  // The third value is the user who does the removal; the DTO type is shared with the add and
  // update methods, where the creator or updater stands in that place.
  entity::ModifyApplicationApiInterface dto{req.application_id, req.api_interface_ids, req.delete_by_user_id};
  auto st = (*svc)->BatchRemoveApiInterfaceFromApplication(ctx, dto);
  if (!st) {
    log.Error("invoke ApiInterfaceRelationService.BatchRemoveApiInterfaceFromApplication failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke ApiInterfaceRelationService.BatchRemoveApiInterfaceFromApplication success");
  log.Debug("do BatchRemoveApiInterfaceFromApplication completed");
  return types::BatchRemoveApiInterfaceFromApplicationResponse{};
}

}  // namespace velk::logic::application::apiinterface::relation
