#pragma once
// The relations among API interfaces, interface groups, applications and their roles.
#include <memory>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"

namespace velk::repository {
class ApplicationRelationRepository;
class ApiInterfaceRepository;
}  // namespace velk::repository
namespace velk::dependent_service::authorization {
class RoleServiceClient;
class RoleEntityRelationServiceClient;
class ResourcePermissionServiceClient;
}  // namespace velk::dependent_service::authorization

namespace velk::service {

class ApplicationRelationService {
 public:
  virtual ~ApplicationRelationService() = default;

  // The ids of the interfaces granted to the application, as the local relation rows hold them.
  virtual Result<std::vector<std::string>> GetApiInterfaceByApplicationId(const Context& ctx,
                                                                          const std::string& application_id) = 0;
  // The ids of the applications the interface is granted to.
  virtual Result<std::vector<std::string>> GetApplicationByApiInterfaceId(const Context& ctx,
                                                                          const std::string& api_interface_id) = 0;
};

// The role, role-relation and resource-permission clients share one connection; every backend
// request carries `auth_space_id`.
std::shared_ptr<ApplicationRelationService> NewApplicationRelationService(
    std::shared_ptr<repository::ApplicationRelationRepository> relation_repo,
    std::shared_ptr<dependent_service::authorization::RoleServiceClient> role_client,
    std::shared_ptr<dependent_service::authorization::RoleEntityRelationServiceClient> role_entity_relation_client,
    std::shared_ptr<dependent_service::authorization::ResourcePermissionServiceClient> resource_permission_client,
    std::string auth_space_id, std::shared_ptr<repository::ApiInterfaceRepository> api_interface_repo);

}  // namespace velk::service
