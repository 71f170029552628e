/*
 * Holds the ordered table of path prefixes and turns it into routes on the server: each entry's
 * function fills a fresh Group, whose routes are then added under its prefix.
 */
#include "cmd/velkserver/internal/handler/routes.h"

namespace velk::handler {

// Built once, on the first call, and kept until the program ends, so the returned reference stays
// valid. A prefix may appear more than once: three entries share "/api/v2/terminal".
const std::vector<GroupDef>& Groups() {
  static const std::vector<GroupDef> groups = {
      {"/api/v2/application", &ApplicationRoutes},
      {"/api/v2/application/apiinterface", &ApiInterfaceRoutes},
      {"/api/v2/application/apiinterface/group", &ApiInterfaceGroupRoutes},
      {"/api/v2/application/apiinterface/relation", &ApiInterfaceRelationRoutes},
      {"/api/v2/approval", &ApprovalRoutes},
      {"/api/v2", &BasicRoutes},
      {"/api/v2/config", &ConfigRoutes},
      {"/api/v2/config/authorization", &ConfigAuthorizationRoutes},
      {"/api/v2/instruction", &InstructionRoutes},
      {"/api/v2/organization", &OrganizationRoutes},
      {"/api/v2/software", &SoftwareRoutes},
      {"/api/v2/storage", &StorageRoutes},
      {"/api/v2/terminal", &TerminalRoutes},
      {"/api/v2/terminal", &TerminalDomainRoutes},
      {"/api/v2/terminal/group", &TerminalGroupRoutes},
      {"/api/v2/terminal", &TerminalPeripheralRoutes},
      {"/api/v2/terminal/relation", &TerminalRelationRoutes},
      {"/api/v2", &UserRoutes},
      {"/api/v2/user/group", &UserGroupRoutes},
      {"/api/v2/users", &UserPasswordRoutes},
      {"/api/v2/users", &UserRedirectRoutes},
      {"/api/v2/user/relation", &UserRelationRoutes},
      {"/api/v2/version", &VersionRoutes},
  };
  return groups;
}

Status RegisterHandlers(hs::Server& server, const svc::ServiceContext& svcCtx) {
  for (const GroupDef& group : Groups()) {
    // The Group lasts for one pass only; its handlers refer to `svcCtx`, not to the Group.
    Group g(std::string(group.prefix), svcCtx);
    group.add_routes(g);
    // The first failure ends registration, and groups added before it are not taken back here.
    if (auto st = server.AddRoutes(g.Routes(), g.Prefix()); !st) return st;
  }
  return {};
}

}  // namespace velk::handler
