/*
 * Turns a create request into a DTO, hands it to the organization service and converts the created
 * entity into the API response. The service is resolved first, so a context without one fails
 * before a DTO is built. An error from either step is passed on unchanged.
 */
#include "cmd/velkserver/internal/logic/v2/organization/create_organization_logic.h"

#include "cmd/velkserver/internal/convert/terminal.h"
#include "cmd/velkserver/internal/logic/v2/organization/organization_service.h"

namespace velk::logic::organization {

Answer<types::CreateOrganizationResponse> CreateOrganizationLogic::CreateOrganization(
    const types::CreateOrganizationRequest& req) {
  auto log = MethodLogger("CreateOrganization", req);
  log.Info("CreateOrganization do CreateOrganization...");
  auto service = OrganizationService(svcCtx);
  if (!service) return Fail(service.error());
  entity::CreateOrganizationDTO dto;
  dto.Name = req.name;
  dto.ParentId = req.pid;
  dto.CreatedByUserId = req.create_by_user_id;
  dto.CreatedByUserName = req.created_by_user_name;
  auto created = (*service)->CreateOrganization(ctx, dto);
  if (!created) {
    log.Error("[CreateOrganization] do OrganizationService.CreateOrganization failed, err:" + created.error().Text() +
              " ");
    return Fail(created.error());
  }
  log.Info("CreateOrganization invoke OrganizationService.CreateOrganization success");
  types::CreateOrganizationResponse resp;
  // The converter takes a pointer, here into the local result, which lives until the return.
  resp.organization = apiconvert::EntityOrganization2Api(&*created);
  return resp;
}

}  // namespace velk::logic::organization
