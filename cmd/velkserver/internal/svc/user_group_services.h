#pragma once
// Terminal-user groups and the relations of users to groups and organizations.
// The interfaces are declared here only; a logic includes the interface headers it calls.
#include <memory>

#include "framework/errors/error.h"

namespace velk::service {
class TerminalUserGroupService;
class TerminalUserRelationshipService;
}  // namespace velk::service

namespace velk::svc {

struct ServiceContext;

struct UserGroupServices {
  std::shared_ptr<service::TerminalUserGroupService> TerminalUserGroupService;
  std::shared_ptr<service::TerminalUserRelationshipService> TerminalUserRelationService;
};

// Fills ctx.UserGroups from what the context has built before it (see NewServiceContext).
Status BuildUserGroupServices(ServiceContext& ctx);

}  // namespace velk::svc
