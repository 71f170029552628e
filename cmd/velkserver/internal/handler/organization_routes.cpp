/*
 * Registers the organization routes, all in the Envelope shape, so binding failures, operation
 * errors and results share one response form. Each operation has a path of its own, so even the
 * deletion and the update are told apart by path as well as by HTTP method.
 */
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/logic/v2/organization/batch_create_organization_logic.h"
#include "cmd/velkserver/internal/logic/v2/organization/create_organization_logic.h"
#include "cmd/velkserver/internal/logic/v2/organization/delete_organization_logic.h"
#include "cmd/velkserver/internal/logic/v2/organization/get_organization_by_id_logic.h"
#include "cmd/velkserver/internal/logic/v2/organization/list_organization_by_filter_logic.h"
#include "cmd/velkserver/internal/logic/v2/organization/update_organization_logic.h"
#include "cmd/velkserver/internal/logic/v2/organization/validate_organization_name_logic.h"

namespace velk::handler {

using namespace logic::organization;

// "/api/v2/organization": organizations.
void OrganizationRoutes(Group& g) {
  // Only the first 8 MiB of a JSON body reach the parser, which bounds how many organizations one
  // call can carry.
  g.Post("/batch", Envelope(&BatchCreateOrganizationLogic::BatchCreateOrganization));
  g.Post("/create", Envelope(&CreateOrganizationLogic::CreateOrganization));
  g.Delete("/delete", Envelope(&DeleteOrganizationLogic::DeleteOrganization));
  g.Post("/id", Envelope(&GetOrganizationByIdLogic::GetOrganizationById));
  g.Post("/list", Envelope(&ListOrganizationByFilterLogic::ListOrganizationByFilter));
  g.Post("/name/validity", Envelope(&ValidateOrganizationNameLogic::ValidateOrganizationName));
  g.Put("/update", Envelope(&UpdateOrganizationLogic::UpdateOrganization));
}

}  // namespace velk::handler
