#pragma once
// API interfaces, interface groups, applications and their authorization.
// The interfaces are declared here only; a logic includes the interface headers it calls.
#include <memory>

#include "framework/errors/error.h"

namespace velk::service {
class ApiInterfaceService;
class ApplicationRelationService;
class ApplicationAuthorizationService;
}  // namespace velk::service

namespace velk::repository {
class ApiInterfaceRepository;
class ApplicationRelationRepository;
class ApplicationAuthorizationRepository;
}  // namespace velk::repository

namespace velk::svc {

struct ServiceContext;

struct ApplicationServices {
  std::shared_ptr<service::ApiInterfaceService> ApiInterfaceService;
  std::shared_ptr<service::ApplicationRelationService> ApiInterfaceRelationService;
  std::shared_ptr<service::ApplicationAuthorizationService> ApplicationAuthorizationService;
  std::shared_ptr<repository::ApiInterfaceRepository> ApiInterfaceRepo;
  std::shared_ptr<repository::ApplicationRelationRepository> ApplicationRelationRepo;
  std::shared_ptr<repository::ApplicationAuthorizationRepository> ApplicationAuthorizationRepo;
};

// Fills ctx.Applications from what the context has built before it (see NewServiceContext).
Status BuildApplicationServices(ServiceContext& ctx);

}  // namespace velk::svc
