/*
 * Decides whether a name may be used under a given parent. The service lists organizations for the
 * name, and they are compared with the requested place in the tree: a sibling, the parent itself
 * or a child of the edited organization makes the name invalid. The first conflict ends the search
 * with false, which is a normal answer and not an error; no conflict gives true.
 */
#include "cmd/velkserver/internal/logic/v2/organization/validate_organization_name_logic.h"

#include "cmd/velkserver/internal/logic/v2/organization/organization_service.h"

namespace velk::logic::organization {

Answer<types::ValidateOrganizationNameResponse> ValidateOrganizationNameLogic::ValidateOrganizationName(
    const types::ValidateOrganizationNameRequest& req) {
  auto log = MethodLogger("ValidateOrganizationName", req);
  log.Info("[ListOrganizationByFilter] invoke organizationService.ListOrganizationByFilter...");
  auto service = OrganizationService(svcCtx);
  if (!service) return Fail(service.error());
  entity::OrganizationFilter filter;
  filter.Name = {req.name};
  auto listed = (*service)->ListOrganizationByFilter(ctx, &filter, nullptr);
  if (!listed) return Fail(listed.error());
  log.Info("[ListOrganizationByFilter] invoke OrganizationService.ListOrganizationByFilter success,len(listOrgs):" +
           std::to_string(listed->second));

  // The organization being edited may keep its own name; with no organization named, the
  // child rule has nothing to compare with.
  const std::string edited = req.organization_id.value_or("");
  if (listed->second != 0) {
    log.Info("validate organization names...");
    for (const auto& org : listed->first) {
      // With organization "7" edited under parent "3", a match with id "7" is skipped; id "9"
      // under "3", id "3" itself or id "12" under "7" conflicts, while id "20" under "5" passes.
      if (!edited.empty() && org.Id == edited) continue;
      const bool sibling = org.ParentId == req.parent_id;
      const bool parent = org.Id == req.parent_id;
      const bool child = !edited.empty() && org.ParentId == edited;
      if (sibling || parent || child) {
        log.Info("Validity false:ListOrganizationByFilter organization.Id:" + org.Id +
                 " organization.parentId:" + org.ParentId);
        return types::ValidateOrganizationNameResponse{false};
      }
    }
  }
  log.Info("do ValidateOrganizationName completed");
  return types::ValidateOrganizationNameResponse{true};
}

}  // namespace velk::logic::organization
