#pragma once
// Terminals and their exit-domain tokens.
// The interfaces are declared here only; a logic includes the interface headers it calls.
#include <memory>

#include "framework/errors/error.h"

namespace velk::service {
class TerminalManagementService;
}  // namespace velk::service

namespace velk::repository {
class TerminalExitDomainTokenRepo;
}  // namespace velk::repository

namespace velk::svc {

struct ServiceContext;

struct TerminalServices {
  std::shared_ptr<service::TerminalManagementService> TerminalManagementService;
  std::shared_ptr<repository::TerminalExitDomainTokenRepo> TokenRepo;
};

// Fills ctx.Terminal from what the context has built before it (see NewServiceContext).
Status BuildTerminalServices(ServiceContext& ctx);

}  // namespace velk::svc
