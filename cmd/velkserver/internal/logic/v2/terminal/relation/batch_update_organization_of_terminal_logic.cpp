/*
 * Changes the organization of several terminals with a single batch call to the relation service.
 * The outcome is the service's batch result converted for the answer, or an error if there is no
 * service or the call fails.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/relation/batch_update_organization_of_terminal_logic.h"

#include "cmd/velkserver/internal/convert/batch.h"
#include "cmd/velkserver/internal/logic/v2/terminal/relation/relation_service.h"

namespace velk::logic::terminal::relation {

Answer<types::BatchUpdateOrganizationOfTerminalResponse>
BatchUpdateOrganizationOfTerminalLogic::BatchUpdateOrganizationOfTerminal(
    const types::BatchUpdateOrganizationOfTerminalRequest& req) {
  auto log = MethodLogger("BatchUpdateOrganizationOfTerminal", req);
  log.Debug("invoke TerminalRelationshipService.BatchUpdateRelationshipWithOrganization");
  auto service = RelationService(svcCtx);
  if (!service) return Fail(service.error());
  // The terminal ids come first and the organization id last, unlike the batch add and remove
  // calls, so don't copy the arguments from those.
  auto batch = (*service)->BatchUpdateRelationshipWithOrganization(ctx, req.terminal_ids, req.organization_id);
  if (!batch) {
    log.Error("invoke TerminalRelationshipService.BatchUpdateRelationshipWithOrganization failed, err:" +
              batch.error().Text());
    return Fail(batch.error());
  }
  log.Debug("invoke TerminalRelationshipService.BatchUpdateRelationshipWithOrganization success");
  types::BatchUpdateOrganizationOfTerminalResponse resp;
  resp.response = apiconvert::EntityBatchError2API(ctx, batch->get());
  return resp;
}

}  // namespace velk::logic::terminal::relation
