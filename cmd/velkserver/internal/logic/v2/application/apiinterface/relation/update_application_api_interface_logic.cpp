/*
 * Passes an application's list of interfaces to the relation service as an update. The request
 * becomes one DTO, a single service call does the work, and its status is turned into an empty
 * response or an error. No comparison with the interfaces already related is made here.
 */
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/relation/update_application_api_interface_logic.h"

#include "cmd/velkserver/internal/logic/v2/application/apiinterface/relation/relation_service_of.h"
#include "pkg/entity/application.h"

namespace velk::logic::application::apiinterface::relation {

// The ids go on as they came, in order and with duplicates.
Answer<types::UpdateApplicationApiInterfaceResponse> UpdateApplicationApiInterfaceLogic::UpdateApplicationApiInterface(const types::UpdateApplicationApiInterfaceRequest& req) {
  auto log = MethodLogger("UpdateApplicationApiInterface", req);
  log.Info("do UpdateApplicationApiInterface...");
  auto svc = RelationServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  // Same positional DTO as for the batch add and removal; here the last value is the user who
  // makes the update.
  entity::ModifyApplicationApiInterface dto{req.application_id, req.api_interface_ids, req.update_by_user_id};
  auto st = (*svc)->UpdateApplicationApiInterface(ctx, dto);
  if (!st) {
    log.Error("invoke ApiInterfaceRelationService.UpdateApplicationApiInterface failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke ApiInterfaceRelationService.UpdateApplicationApiInterface success");
  log.Debug("do UpdateApplicationApiInterface completed");
  return types::UpdateApplicationApiInterfaceResponse{};
}

}  // namespace velk::logic::application::apiinterface::relation
