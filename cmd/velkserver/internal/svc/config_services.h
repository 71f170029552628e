#pragma once
// Terminal policy configurations and object versions.
// The interfaces are declared here only; a logic includes the interface headers it calls.
#include <memory>

#include "framework/errors/error.h"

namespace velk::service {
class ConfigManagementService;
class ObjectVersionManagementService;
}  // namespace velk::service

namespace velk::repository {
class ConfigRepository;
class ObjectVersionRepository;
}  // namespace velk::repository

namespace velk::svc {

struct ServiceContext;

struct ConfigServices {
  std::shared_ptr<service::ConfigManagementService> ConfigManagementService;
  std::shared_ptr<service::ObjectVersionManagementService> ObjectVersionManagementService;
  std::shared_ptr<repository::ConfigRepository> ConfigRepo;
  std::shared_ptr<repository::ObjectVersionRepository> ObjectVersionRepo;
};

// Fills ctx.Configs from what the context has built before it (see NewServiceContext).
Status BuildConfigServices(ServiceContext& ctx);

}  // namespace velk::svc
