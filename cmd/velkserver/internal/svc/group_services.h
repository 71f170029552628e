#pragma once
// Terminal groups and the relations of terminals to groups and organizations.
// The interfaces are declared here only; a logic includes the interface headers it calls.
#include <memory>

#include "framework/errors/error.h"

namespace velk::service {
class TerminalGroupService;
class TerminalRelationshipService;
}  // namespace velk::service

namespace velk::svc {

struct ServiceContext;

struct GroupServices {
  std::shared_ptr<service::TerminalGroupService> TerminalGroupService;
  std::shared_ptr<service::TerminalRelationshipService> TerminalRelationshipService;
};

// Fills ctx.Groups from what the context has built before it (see NewServiceContext).
Status BuildGroupServices(ServiceContext& ctx);

}  // namespace velk::svc
