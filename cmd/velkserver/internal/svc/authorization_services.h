#pragma once
// Command, permission and role authorization of terminal users.
// The interfaces are declared here only; a logic includes the interface headers it calls.
#include <memory>

#include "framework/errors/error.h"

namespace velk::service {
class AuthorizationManagementService;
}  // namespace velk::service

namespace velk::svc {

struct ServiceContext;

struct AuthorizationServices {
  std::shared_ptr<service::AuthorizationManagementService> AuthorizationManagementService;
};

// Fills ctx.Authorization from what the context has built before it (see NewServiceContext).
Status BuildAuthorizationServices(ServiceContext& ctx);

}  // namespace velk::svc
