/*
 * Deletes one organization by id through the organization service. The call yields no data, so
 * success is answered with an empty response and failure with the service's own error.
 */
#include "cmd/velkserver/internal/logic/v2/organization/delete_organization_logic.h"

#include "cmd/velkserver/internal/logic/v2/organization/organization_service.h"

namespace velk::logic::organization {

Answer<types::DeleteOrganizationResponse> DeleteOrganizationLogic::DeleteOrganization(
    const types::DeleteOrganizationRequest& req) {
  auto log = MethodLogger("DeleteOrganization", req);
  log.Info("DeleteOrganization do DeleteOrganization...");
  auto service = OrganizationService(svcCtx);
  if (!service) return Fail(service.error());
  // Nothing is checked beforehand: whether the id exists or still has children is left to the
  // service.
  if (auto st = (*service)->DeleteOrganization(ctx, req.id); !st) {
    log.Error("[DeleteOrganization] do OrganizationService.DeleteOrganization failed, err:" + st.error().Text() + " ");
    return Fail(st.error());
  }
  log.Info("DeleteOrganization invoke OrganizationService.DeleteOrganization success");
  return types::DeleteOrganizationResponse{};
}

}  // namespace velk::logic::organization
