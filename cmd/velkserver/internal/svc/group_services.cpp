/*
 * Builds the terminal group and terminal relation services into ctx.Groups from remote clients,
 * with no repository involved.
 */
#include "cmd/velkserver/internal/svc/group_services.h"

#include "api/torv/svc/org/organization.pb.h"
#include "api/torv/svc/terminal/terminal.pb.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/rpc/remote_invoke_error.h"
#include "pkg/service/group/terminal_group_service.h"
#include "pkg/service/group/terminal_relation_service.h"

namespace velk::svc {

Status BuildGroupServices(ServiceContext& ctx) {
  auto& area = *ctx.Groups;
  area.TerminalGroupService = service::NewTerminalGroupService(
      ctx.Clients.TerminalGroup, framework::rpc::NewErrorParser<zel::svc::terminal::ErrorCode>());
  // Relations span terminals and organizations, hence two clients and a parser for the error codes
  // of each. BuildOrganizationServices picks this service up, so it should be built first.
  area.TerminalRelationshipService = service::NewTerminalRelationService(
      ctx.Clients.TerminalRelation, ctx.Clients.Organization,
      framework::rpc::NewErrorParser<zel::svc::terminal::ErrorCode>(),
      framework::rpc::NewErrorParser<zel::svc::org::OrganizationSubErrorCode>(), ctx.CoroutinePool);
  return {};
}

}  // namespace velk::svc
