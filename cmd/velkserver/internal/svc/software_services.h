#pragma once
// The software index (held; no route reaches it).
// The interfaces are declared here only; a logic includes the interface headers it calls.
#include <memory>

#include "framework/errors/error.h"

namespace velk::service {
class SoftwareManagementService;
}  // namespace velk::service

namespace velk::repository {
class SoftwareManagementRepository;
}  // namespace velk::repository

namespace velk::svc {

struct ServiceContext;

struct SoftwareServices {
  std::shared_ptr<service::SoftwareManagementService> SoftwareManagementService;
  std::shared_ptr<repository::SoftwareManagementRepository> SoftwareRepo;
};

// Fills ctx.Software from what the context has built before it (see NewServiceContext).
Status BuildSoftwareServices(ServiceContext& ctx);

}  // namespace velk::svc
