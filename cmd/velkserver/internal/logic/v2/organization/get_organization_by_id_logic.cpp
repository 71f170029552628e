/*
 * Looks up one organization by id and converts it for the API. The outcome has three forms: an
 * error is passed on, a hit fills the response, and a miss is still a success with the
 * organization left unset.
 */
#include "cmd/velkserver/internal/logic/v2/organization/get_organization_by_id_logic.h"

#include "cmd/velkserver/internal/convert/terminal.h"
#include "cmd/velkserver/internal/logic/v2/organization/organization_service.h"

namespace velk::logic::organization {

Answer<types::GetOrganizationByIdResponse> GetOrganizationByIdLogic::GetOrganizationById(
    const types::GetOrganizationByIdRequest& req) {
  auto log = MethodLogger("GetOrganizationById", req);
  log.Info("GetOrganizationById do GetOrganizationById...");
  auto service = OrganizationService(svcCtx);
  if (!service) return Fail(service.error());
  auto found = (*service)->GetOrganizationById(ctx, req.id);
  if (!found) {
    log.Error("[GetOrganizationById] do OrganizationService.GetOrganizationById failed, err:" + found.error().Text() +
              " ");
    return Fail(found.error());
  }
  log.Info("GetOrganizationById invoke OrganizationService.GetOrganizationById success");
  types::GetOrganizationByIdResponse resp;
  // The first dereference opens the result, the second the possibly empty value inside it.
  if (*found) resp.organization = apiconvert::EntityOrganization2Api(&**found);
  return resp;
}

}  // namespace velk::logic::organization
