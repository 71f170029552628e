#pragma once
// Peripherals, peripheral groups and their relations.
// The interfaces are declared here only; a logic includes the interface headers it calls.
#include <memory>

#include "framework/errors/error.h"

namespace velk::service {
class TerminalPeripheralServicve;  // the interface keeps its established spelling
}  // namespace velk::service

namespace velk::repository {
class TerminalPeripheralRepository;
}  // namespace velk::repository

namespace velk::svc {

struct ServiceContext;

struct PeripheralServices {
  std::shared_ptr<service::TerminalPeripheralServicve> TerminalPeripheralService;
  std::shared_ptr<repository::TerminalPeripheralRepository> PeripheralRepo;
};

// Fills ctx.Peripherals from what the context has built before it (see NewServiceContext).
Status BuildPeripheralServices(ServiceContext& ctx);

}  // namespace velk::svc
