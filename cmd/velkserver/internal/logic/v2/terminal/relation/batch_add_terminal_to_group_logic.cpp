/*
 * Adds several terminals to one group with a single batch call to the relation service. The
 * service's batch result is converted for the answer, while a failed call returns its error
 * instead.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/relation/batch_add_terminal_to_group_logic.h"

#include "cmd/velkserver/internal/convert/batch.h"
#include "cmd/velkserver/internal/logic/v2/terminal/relation/relation_service.h"

namespace velk::logic::terminal::relation {

Answer<types::BatchAddTerminalToGroupResponse> BatchAddTerminalToGroupLogic::BatchAddTerminalToGroup(
    const types::BatchAddTerminalToGroupRequest& req) {
  auto log = MethodLogger("BatchAddTerminalToGroup", req);
  // Written before the service lookup, so it also appears when the lookup fails.
  log.Debug("invoke TerminalRelationshipService.BatchCreateRelationshipWithGroup");
  auto service = RelationService(svcCtx);
  if (!service) return Fail(service.error());
  auto batch = (*service)->BatchCreateRelationshipWithGroup(ctx, req.group_id, req.terminal_ids);
  if (!batch) {
    log.Error("invoke TerminalRelationshipService.BatchCreateRelationshipWithGroup failed, err:" +
              batch.error().Text());
    return Fail(batch.error());
  }
  log.Debug("invoke TerminalRelationshipService.BatchCreateRelationshipWithGroup success");
  types::BatchAddTerminalToGroupResponse resp;
  // batch still owns the result here; get() only lends a pointer for the conversion.
  resp.response = apiconvert::EntityBatchError2API(ctx, batch->get());
  return resp;
}

}  // namespace velk::logic::terminal::relation
