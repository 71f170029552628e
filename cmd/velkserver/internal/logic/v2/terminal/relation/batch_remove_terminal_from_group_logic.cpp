/*
 * Removes several terminals from one group with a single batch call to the relation service. It
 * mirrors the batch add handler for groups: look up the service, call it, convert the batch
 * result.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/relation/batch_remove_terminal_from_group_logic.h"

#include "cmd/velkserver/internal/convert/batch.h"
#include "cmd/velkserver/internal/logic/v2/terminal/relation/relation_service.h"

namespace velk::logic::terminal::relation {

Answer<types::BatchRemoveTerminalFromGroupResponse> BatchRemoveTerminalFromGroupLogic::BatchRemoveTerminalFromGroup(
    const types::BatchRemoveTerminalFromGroupRequest& req) {
  auto log = MethodLogger("BatchRemoveTerminalFromGroup", req);
  log.Debug("invoke TerminalRelationshipService.BatchDeleteRelationshipWithGroup");
  auto service = RelationService(svcCtx);
  if (!service) return Fail(service.error());
  auto batch = (*service)->BatchDeleteRelationshipWithGroup(ctx, req.group_id, req.terminal_ids);
  // This branch is for the call failing as a whole; then no batch result exists and the caller
  // gets only the error.
  if (!batch) {
    log.Error("invoke TerminalRelationshipService.BatchDeleteRelationshipWithGroup failed, err:" +
              batch.error().Text());
    return Fail(batch.error());
  }
  log.Debug("invoke TerminalRelationshipService.BatchDeleteRelationshipWithGroup success");
  types::BatchRemoveTerminalFromGroupResponse resp;
  resp.response = apiconvert::EntityBatchError2API(ctx, batch->get());
  return resp;
}

}  // namespace velk::logic::terminal::relation
