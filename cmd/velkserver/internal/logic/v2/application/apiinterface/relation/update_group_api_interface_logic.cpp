/*
 * Passes a group's list of interfaces to the relation service as an update. The group id and the
 * list go on unchanged in a single call, whose status becomes an empty response or an error.
 * Unlike the update for an application, no user is passed along.
 */
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/relation/update_group_api_interface_logic.h"

#include "cmd/velkserver/internal/logic/v2/application/apiinterface/relation/relation_service_of.h"
#include "pkg/entity/application.h"

namespace velk::logic::application::apiinterface::relation {

// The ids go on as they came, in order and with duplicates.
Answer<types::UpdateGroupApiInterfaceResponse> UpdateGroupApiInterfaceLogic::UpdateGroupApiInterface(const types::UpdateGroupApiInterfaceRequest& req) {
  auto log = MethodLogger("UpdateGroupApiInterface", req);
  log.Info("do UpdateGroupApiInterface...");
  auto svc = RelationServiceOf(svcCtx);
  // Returning here keeps the pointer from being used when the context has no relation service.
  if (!svc) return Fail(svc.error());
  auto st = (*svc)->UpdateGroupApiInterface(ctx, req.group_id, req.api_interface_ids);
  if (!st) {
    log.Error("invoke ApiInterfaceRelationService.UpdateGroupApiInterface failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke ApiInterfaceRelationService.UpdateGroupApiInterface success");
  log.Debug("do UpdateGroupApiInterface completed");
  return types::UpdateGroupApiInterfaceResponse{};
}

}  // namespace velk::logic::application::apiinterface::relation
