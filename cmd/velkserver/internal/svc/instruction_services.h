#pragma once
// Instructions and their push records.
// The interfaces are declared here only; a logic includes the interface headers it calls.
#include <memory>

#include "framework/errors/error.h"

namespace velk::service {
class InstructionService;
}  // namespace velk::service

namespace velk::repository {
class InstructionRepository;
}  // namespace velk::repository

namespace velk::svc {

struct ServiceContext;

struct InstructionServices {
  std::shared_ptr<service::InstructionService> InstructionService;
  std::shared_ptr<repository::InstructionRepository> InstructionRepo;
};

// Fills ctx.Instructions from what the context has built before it (see NewServiceContext).
Status BuildInstructionServices(ServiceContext& ctx);

}  // namespace velk::svc
