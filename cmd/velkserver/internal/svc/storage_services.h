#pragma once
// Network storage with its authorized objects, and file-transfer approvals.
// The interfaces are declared here only; a logic includes the interface headers it calls.
#include <memory>

#include "framework/errors/error.h"

namespace velk::service {
class NetworkStorageManagementService;
class NetworkStorageAuthorizedRelationService;
class ApprovalManagementService;
}  // namespace velk::service

namespace velk::repository {
class NetworkStorageManagementRepository;
class ApprovalManagementRepository;
}  // namespace velk::repository

namespace velk::svc {

struct ServiceContext;

struct StorageServices {
  std::shared_ptr<service::NetworkStorageManagementService> NetworkStorageManagementService;
  std::shared_ptr<service::NetworkStorageAuthorizedRelationService> NetworkStorageAuthorizedRelationService;
  std::shared_ptr<service::ApprovalManagementService> ApprovalManagementService;
  std::shared_ptr<repository::NetworkStorageManagementRepository> NetworkStorageRepo;
  std::shared_ptr<repository::ApprovalManagementRepository> ApprovalRepo;
};

// Fills ctx.Storage from what the context has built before it (see NewServiceContext).
Status BuildStorageServices(ServiceContext& ctx);

}  // namespace velk::svc
