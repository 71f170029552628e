#pragma once
// User redirects.
// The interfaces are declared here only; a logic includes the interface headers it calls.
#include <memory>

#include "framework/errors/error.h"

namespace velk::service {
class UserRedirectManagementService;
}  // namespace velk::service

namespace velk::svc {

struct ServiceContext;

struct RedirectServices {
  std::shared_ptr<service::UserRedirectManagementService> UserRedirectManagementService;
};

// Fills ctx.Redirects from what the context has built before it (see NewServiceContext).
Status BuildRedirectServices(ServiceContext& ctx);

}  // namespace velk::svc
