/*
 * Adds several terminals to one organization with a single batch call to the relation service.
 * Control stops early if there is no service or the call fails; otherwise the batch result is
 * converted for the answer.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/relation/batch_add_terminal_to_organization_logic.h"

#include "cmd/velkserver/internal/convert/batch.h"
#include "cmd/velkserver/internal/logic/v2/terminal/relation/relation_service.h"

namespace velk::logic::terminal::relation {

Answer<types::BatchAddTerminalToOrganizationResponse>
BatchAddTerminalToOrganizationLogic::BatchAddTerminalToOrganization(
    const types::BatchAddTerminalToOrganizationRequest& req) {
  auto log = MethodLogger("BatchAddTerminalToOrganization", req);
  log.Debug("invoke TerminalRelationshipService.BatchCreateRelationshipWithOrganization");
  auto service = RelationService(svcCtx);
  if (!service) return Fail(service.error());
  // The organization id comes before the terminal ids here, the reverse of the batch update call.
  auto batch = (*service)->BatchCreateRelationshipWithOrganization(ctx, req.organization_id, req.terminal_ids);
  if (!batch) {
    log.Error("invoke TerminalRelationshipService.BatchCreateRelationshipWithOrganization failed, err:" +
              batch.error().Text());
    return Fail(batch.error());
  }
  log.Debug("invoke TerminalRelationshipService.BatchCreateRelationshipWithOrganization success");
  types::BatchAddTerminalToOrganizationResponse resp;
  // The pointer from get() is borrowed, so batch must live until the conversion returns.
  resp.response = apiconvert::EntityBatchError2API(ctx, batch->get());
  return resp;
}

}  // namespace velk::logic::terminal::relation
