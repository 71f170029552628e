#pragma once
// The relations among API interfaces, interface groups, applications and their roles. Group
// membership lives in the database only; grants and the role relation live in the authorization
// backend and as local rows, the backend first. Nothing done is undone when a later step fails.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"

namespace velk::entity {
struct ModifyApplicationApiInterface;
}
namespace velk::framework::database {
class ExtContext;
}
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

  // ---- interface groups: the group must exist (300088), nothing reaches the backend ----
  virtual Status BatchAddApiInterfaceToGroup(const Context& ctx, const std::string& group_id,
                                             const std::vector<std::string>& api_interface_ids) = 0;
  // Ungroups the listed interfaces of this group; an empty list is 300001.
  virtual Status BatchRemoveApiInterfaceFromGroup(const Context& ctx, const std::string& group_id,
                                                  const std::vector<std::string>& api_interface_ids) = 0;
  // Moves the listed interfaces into the group; an empty list is 300001.
  virtual Status UpdateGroupApiInterface(const Context& ctx, const std::string& group_id,
                                         const std::vector<std::string>& api_interface_ids) = 0;
  virtual Result<std::vector<std::string>> GetApiInterfaceByGroupId(const Context& ctx,
                                                                    const std::string& group_id) = 0;

  // ---- interfaces granted to an application (through its role: 300110 without one) ----
  // One resource permission per interface for the role; one that exists already counts as made.
  virtual Status BatchAddApiInterfaceToApplication(const Context& ctx,
                                                   const entity::ModifyApplicationApiInterface& dto) = 0;
  virtual Status BatchRemoveApiInterfaceFromApplication(const Context& ctx,
                                                        const entity::ModifyApplicationApiInterface& dto) = 0;
  // Grants the listed ids not granted yet and withdraws the granted ones not listed; the current
  // set makes no call beyond its read.
  virtual Status UpdateApplicationApiInterface(const Context& ctx,
                                               const entity::ModifyApplicationApiInterface& dto) = 0;
  // The ids of the interfaces granted to the application, as the local relation rows hold them.
  virtual Result<std::vector<std::string>> GetApiInterfaceByApplicationId(const Context& ctx,
                                                                          const std::string& application_id) = 0;
  // The ids of the applications the interface is granted to.
  virtual Result<std::vector<std::string>> GetApplicationByApiInterfaceId(const Context& ctx,
                                                                          const std::string& api_interface_id) = 0;

  // ---- the role of an application ----
  // The backend relation first (one that exists already counts as made), then the local row.
  virtual Status CreateApplicationRoleRelation(const Context& ctx, const std::string& application_id,
                                               const std::string& role_id, int64_t create_by_user_id) = 0;
  // Deletes the role itself in the backend, then the relation there, then the local row.
  virtual Status DeleteApplicationRoleRelation(const Context& ctx, const std::string& application_id,
                                               const std::string& role_id, int64_t delete_by_user_id) = 0;
  // 300110 when the application has no role row.
  virtual Result<std::string> GetRoleByApplicationId(const Context& ctx, const std::string& application_id) = 0;

  // Runs one step of local writes, given the repository to write on, where its caller wants them.
  using RelationWriter =
      std::function<Status(const std::function<Status(repository::ApplicationRelationRepository&)>& step)>;
  // A copy whose local writes (the rows of CreateApplicationRoleRelation and
  // BatchAddApiInterfaceToApplication) go through `writer`; its reads and backend calls stay its own.
  virtual std::shared_ptr<ApplicationRelationService> UseWriter(RelationWriter writer) const = 0;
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
