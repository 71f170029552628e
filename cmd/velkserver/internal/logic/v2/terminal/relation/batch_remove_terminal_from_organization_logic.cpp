/*
 * Removes several terminals from one organization with a single batch call to the relation
 * service. The whole id list is passed on as received, and the returned batch result is converted
 * for the answer.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/relation/batch_remove_terminal_from_organization_logic.h"

#include "cmd/velkserver/internal/convert/batch.h"
#include "cmd/velkserver/internal/logic/v2/terminal/relation/relation_service.h"

namespace velk::logic::terminal::relation {

Answer<types::BatchRemoveTerminalFromOrganizationResponse>
BatchRemoveTerminalFromOrganizationLogic::BatchRemoveTerminalFromOrganization(
    const types::BatchRemoveTerminalFromOrganizationRequest& req) {
  auto log = MethodLogger("BatchRemoveTerminalFromOrganization", req);
  log.Debug("invoke TerminalRelationshipService.BatchDeleteRelationshipWithOrganization");
  auto service = RelationService(svcCtx);
  if (!service) return Fail(service.error());
  auto batch = (*service)->BatchDeleteRelationshipWithOrganization(ctx, req.organization_id, req.terminal_ids);
  // When the call itself fails there is no result to convert, so the handler must return before
  // the dereference of batch further down.
  if (!batch) {
    log.Error("invoke TerminalRelationshipService.BatchDeleteRelationshipWithOrganization failed, err:" +
              batch.error().Text());
    return Fail(batch.error());
  }
  log.Debug("invoke TerminalRelationshipService.BatchDeleteRelationshipWithOrganization success");
  types::BatchRemoveTerminalFromOrganizationResponse resp;
  resp.response = apiconvert::EntityBatchError2API(ctx, batch->get());
  return resp;
}

}  // namespace velk::logic::terminal::relation
