/*
 * Adds a batch of interfaces to an application by way of the relation service. The request is
 * packed into one DTO, and the status of the service call decides between an empty response and
 * the error. This method does not check the list of ids itself.
 */
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/relation/batch_add_api_interface_to_application_logic.h"

#include "cmd/velkserver/internal/logic/v2/application/apiinterface/relation/relation_service_of.h"
#include "pkg/entity/application.h"

namespace velk::logic::application::apiinterface::relation {

// The ids go on as they came, in order and with duplicates.
Answer<types::BatchAddApiInterfaceToApplicationResponse> BatchAddApiInterfaceToApplicationLogic::BatchAddApiInterfaceToApplication(const types::BatchAddApiInterfaceToApplicationRequest& req) {
  auto log = MethodLogger("BatchAddApiInterfaceToApplication", req);
  log.Info("do BatchAddApiInterfaceToApplication...");
  auto svc = RelationServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  // The values are matched by position: application, interface ids, then the acting user, who is
  // the creator here. The removal and update methods fill the same type with their own user.
  entity::ModifyApplicationApiInterface dto{req.application_id, req.api_interface_ids, req.create_by_user_id};
  auto st = (*svc)->BatchAddApiInterfaceToApplication(ctx, dto);
  if (!st) {
    log.Error("invoke ApiInterfaceRelationService.BatchAddApiInterfaceToApplication failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke ApiInterfaceRelationService.BatchAddApiInterfaceToApplication success");
  log.Debug("do BatchAddApiInterfaceToApplication completed");
  return types::BatchAddApiInterfaceToApplicationResponse{};
}

}  // namespace velk::logic::application::apiinterface::relation
