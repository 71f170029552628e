#include "cmd/velkserver/internal/logic/v2/organization/update_organization_logic.h"

#include "cmd/velkserver/internal/logic/v2/organization/organization_service.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::organization {

Answer<types::UpdateOrganizationResponse> UpdateOrganizationLogic::UpdateOrganization(
    const types::UpdateOrganizationRequest& req) {
  auto log = MethodLogger("UpdateOrganization", req);
  log.Info("UpdateOrganization do UpdateOrganization...");
  auto service = OrganizationService(svcCtx);
  if (!service) return Fail(service.error());

  entity::UpdateOrganizationDTO dto;
  dto.Id = req.id;
  dto.Name = req.name.value_or("");
  dto.ParentId = req.parent_id.value_or("");
  dto.DisplayOrder = static_cast<int32_t>(req.display_order);
  // The backend takes the name and the parent as given, so a key the request leaves out keeps the
  // organization's current value instead of clearing it or moving the organization to the root.
  if (!req.name || !req.parent_id) {
    auto current = (*service)->GetOrganizationById(ctx, req.id);
    if (current && !*current) current = Fail(entity::OrganizationIsNotFoundError);
    if (!current) {
      log.Error("[UpdateOrganization] do OrganizationService.GetOrganizationById failed, err:" +
                current.error().Text() + " ");
      return Fail(current.error());
    }
    if (!req.name) dto.Name = (*current)->Name;
    if (!req.parent_id) dto.ParentId = (*current)->ParentId;
  }

  if (auto st = (*service)->UpdateOrganization(ctx, dto); !st) {
    log.Error("[UpdateOrganization] do OrganizationService.UpdateOrganization failed, err:" + st.error().Text() + " ");
    return Fail(st.error());
  }
  log.Info("UpdateOrganization invoke OrganizationService.UpdateOrganization success");
  types::UpdateOrganizationResponse resp;
  resp.organization.emplace();
  resp.organization->id = req.id;
  resp.organization->name = dto.Name;  // the name the organization has now
  return resp;
}

}  // namespace velk::logic::organization
