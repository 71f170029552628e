/*
 * Lists organizations by name and parent, with paging. Request parts that are absent leave the
 * entity defaults in place, the service is queried with them, and the entities are converted one
 * by one into the response. Service errors travel together with a still empty response rather than
 * alone.
 */
#include "cmd/velkserver/internal/logic/v2/organization/list_organization_by_filter_logic.h"

#include "cmd/velkserver/internal/convert/terminal.h"
#include "cmd/velkserver/internal/logic/v2/organization/organization_service.h"
#include "framework/record/write.h"

namespace velk::logic::organization {

Answer<types::ListOrganizationByFilterResponse> ListOrganizationByFilterLogic::ListOrganizationByFilter(
    const types::ListOrganizationByFilterRequest& req) {
  auto log = MethodLogger("ListOrganizationByFilter", req);
  log.Info("ListOrganizationByFilter do ListOrganizationByFilter...");
  entity::OrganizationFilter filter;
  if (req.filter) {
    filter.Name = req.filter->name_filter;
    filter.ParentIdFilter = req.filter->parent_id_filter;
  }
  entity::Paging paging;
  if (req.paging) paging = {req.paging->offset, req.paging->limit};
  log.Info("[ListOrganizationByFilter] ListOrganizationByFilter ,orgFilter:" +
           framework::record::ToLogJson(req.filter) + " ");

  types::ListOrganizationByFilterResponse resp;
  auto service = OrganizationService(svcCtx);
  if (!service) return {resp, service.error()};
  auto listed = (*service)->ListOrganizationByFilter(ctx, &filter, &paging);
  if (!listed) return {resp, listed.error()};
  log.Info("ListOrganizationByFilter invoke OrganizationService.ListOrganizationByFilter success");
  for (const auto& o : listed->first) {
    // An entity the converter gives nothing for is left out, so the list can be shorter than the
    // page.
    if (auto api = apiconvert::EntityOrganization2Api(&o)) resp.organizations.push_back(std::move(*api));
  }
  // The count is taken from the converted list, the total from the service: 10 entries out of 45
  // give count 10 and total 45.
  resp.count = static_cast<int64_t>(resp.organizations.size());
  resp.total = listed->second;
  return resp;
}

}  // namespace velk::logic::organization
