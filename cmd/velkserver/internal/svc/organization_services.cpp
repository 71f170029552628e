/*
 * Builds the access-control rule service and the organization service into ctx.Organizations from
 * remote clients and the shared id generator.
 */
#include "cmd/velkserver/internal/svc/organization_services.h"

#include "api/torv/svc/org/organization.pb.h"
#include "api/torv/svc/terminal/terminal.pb.h"
#include "cmd/velkserver/internal/svc/group_services.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/rpc/remote_invoke_error.h"
#include "pkg/service/organization/hbac_rule_service.h"
#include "pkg/service/organization/organization_service.h"

namespace velk::svc {

Status BuildOrganizationServices(ServiceContext& ctx) {
  auto& area = *ctx.Organizations;
  area.HbacRuleService = service::NewHbacRuleService(ctx.Clients.HbacRule,
                                                     framework::rpc::NewErrorParser<zel::svc::terminal::ErrorCode>());
  // Takes the rule service assigned just above, so the order is fixed. The groups area is
  // optional: without it a null relation service is passed, and building the groups later does not
  // replace it.
  area.OrganizationService = service::NewOrganizationService(
      ctx.Clients.Organization, framework::rpc::NewErrorParser<zel::svc::org::OrganizationSubErrorCode>(),
      ctx.IDGenerator, area.HbacRuleService, ctx.Groups ? ctx.Groups->TerminalRelationshipService : nullptr);
  return {};
}

}  // namespace velk::svc
