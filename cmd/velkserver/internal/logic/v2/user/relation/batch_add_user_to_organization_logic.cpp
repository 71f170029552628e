/*
 * Adds a batch of users to one organization through the terminal user relation service. The
 * request is logged, passed on in a single call, and the batch record that comes back is converted
 * to the API form for the response.
 */
#include "cmd/velkserver/internal/logic/v2/user/relation/batch_add_user_to_organization_logic.h"

#include "cmd/velkserver/internal/convert/batch.h"
#include "cmd/velkserver/internal/svc/user_group_services.h"
#include "framework/record/write.h"
#include "pkg/entity/batch_resp.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/user_group/terminal_user_relation_service.h"

namespace velk::logic::user::relation {

// Users the backend refuses are listed in "response"; the operation itself still succeeds.
Answer<types::BatchAddUserToOrganizationResponse> BatchAddUserToOrganizationLogic::BatchAddUserToOrganization(
    const types::BatchAddUserToOrganizationRequest& req) {
  auto log = MethodLogger("BatchAddUserToOrganization");
  // UserGroups itself must be set by now; the check below is for the service within it.
  auto* relations = svcCtx.UserGroups->TerminalUserRelationService.get();
  if (relations == nullptr) return Fail(entity::ServerInternalError);

  log.Debug("invoke TerminalUserRelationService.BatchCreateRelationshipWithOrganization, req:" +
            framework::record::ToLogJson(req));
  auto batch = relations->BatchCreateRelationshipWithOrganization(ctx, req.organization_id, req.user_ids);
  // Only a failure of the whole call ends here. Refusals of single users arrive inside a
  // successful batch, so a caller has to look at the response as well.
  if (!batch) {
    log.Error("invoke TerminalUserRelationService.BatchCreateRelationshipWithOrganization failed,err:" +
              batch.error().Text());
    return Fail(batch.error());
  }
  types::BatchAddUserToOrganizationResponse resp{apiconvert::EntityBatchError2API(ctx, batch->get())};
  log.Debug("invoke TerminalUserRelationService.BatchCreateRelationshipWithOrganization success, batchErr:" +
            framework::record::ToLogJson(resp.response));
  return resp;
}

}  // namespace velk::logic::user::relation
