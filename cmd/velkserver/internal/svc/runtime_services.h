#pragma once
// Terminal runtime data, online sampling and heartbeat intake.
// The interfaces are declared here only; a logic includes the interface headers it calls.
#include <memory>

#include "framework/errors/error.h"

namespace velk::service {
class TerminalRuntimeService;
}  // namespace velk::service

namespace velk::repository {
class TerminalRuntimeRepository;
}  // namespace velk::repository

namespace velk::svc {

struct ServiceContext;

struct RuntimeServices {
  std::shared_ptr<service::TerminalRuntimeService> TerminalRuntimeService;
  std::shared_ptr<repository::TerminalRuntimeRepository> RuntimeRepo;
};

// Fills ctx.Runtime from what the context has built before it (see NewServiceContext).
Status BuildRuntimeServices(ServiceContext& ctx);

}  // namespace velk::svc
