#pragma once
// The route table: 23 groups, each a path prefix and its routes, registered in a fixed order.
// A group's routes are added in its area's file, one line per route:
//
//   void ConfigAuthorizationRoutes(Group& g) {
//     g.Post("/command", Envelope(&CreateLinuxCommandLogic::CreateLinuxCommand));
//   }
#include <string>
#include <string_view>
#include <vector>

#include "cmd/velkserver/internal/handler/shapes.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/errors/error.h"
#include "framework/httpserver/server.h"

namespace velk::handler {

class Group {
 public:
  Group(std::string prefix, const svc::ServiceContext& svcCtx) : prefix_(std::move(prefix)), svcCtx_(svcCtx) {}

  Group& Post(std::string path, const HandlerFactory& shape) { return Add("POST", std::move(path), shape); }
  Group& Delete(std::string path, const HandlerFactory& shape) { return Add("DELETE", std::move(path), shape); }
  Group& Put(std::string path, const HandlerFactory& shape) { return Add("PUT", std::move(path), shape); }
  Group& Get(std::string path, const HandlerFactory& shape) { return Add("GET", std::move(path), shape); }

  const std::string& Prefix() const { return prefix_; }
  const std::vector<hs::Route>& Routes() const { return routes_; }

 private:
  Group& Add(std::string method, std::string path, const HandlerFactory& shape) {
    routes_.push_back({std::move(method), std::move(path), shape(svcCtx_)});
    return *this;
  }

  std::string prefix_;
  const svc::ServiceContext& svcCtx_;
  std::vector<hs::Route> routes_;
};

struct GroupDef {
  std::string_view prefix;
  void (*add_routes)(Group&);
};

// The groups in registration order.
const std::vector<GroupDef>& Groups();

// Puts every group's routes on the server under the group's prefix. The handlers keep a reference
// to `svcCtx`, which must outlive the server.
Status RegisterHandlers(hs::Server& server, const svc::ServiceContext& svcCtx);

// One function per group, each in the file of its logic area.
void ApplicationRoutes(Group& g);
void ApiInterfaceRoutes(Group& g);
void ApiInterfaceGroupRoutes(Group& g);
void ApiInterfaceRelationRoutes(Group& g);
void ApprovalRoutes(Group& g);
void BasicRoutes(Group& g);
void ConfigRoutes(Group& g);
void ConfigAuthorizationRoutes(Group& g);
void InstructionRoutes(Group& g);
void OrganizationRoutes(Group& g);
void SoftwareRoutes(Group& g);
void StorageRoutes(Group& g);
void TerminalRoutes(Group& g);
void TerminalDomainRoutes(Group& g);
void TerminalGroupRoutes(Group& g);
void TerminalPeripheralRoutes(Group& g);
void TerminalRelationRoutes(Group& g);
void UserRoutes(Group& g);
void UserGroupRoutes(Group& g);
void UserPasswordRoutes(Group& g);
void UserRedirectRoutes(Group& g);
void UserRelationRoutes(Group& g);
void VersionRoutes(Group& g);

}  // namespace velk::handler
