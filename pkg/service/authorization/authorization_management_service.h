#pragma once
// The catalogue that says which Linux commands terminal users may run: commands, permissions
// (sets of commands) and roles (sets of permissions) given to users and user groups, kept by the
// terminal-user backend. Only the command operations and the removal of a role reach it; every
// other operation fails on every call. A failed call comes back as the call's own error (the
// client sees 300000).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/authorization.h"
#include "pkg/entity/paging.h"

namespace velk::dependent_service::user {
class TerminalUserPermissionRoleServiceClient;
}

namespace velk::service {

template <class T>
using ListOf = Result<std::pair<std::vector<T>, int64_t>>;

class AuthorizationManagementService {
 public:
  virtual ~AuthorizationManagementService() = default;

  // No command in a successful answer gives no command and no error.
  virtual Result<std::optional<entity::LinuxCommand>> CreateLinuxCommand(const Context& ctx,
                                                                         const entity::CreateLinuxCommandDTO& dto) = 0;
  virtual Status DeleteLinuxCommand(const Context& ctx, uint64_t id) = 0;
  // Name, path and comment are sent when not empty; an empty text leaves the stored one.
  virtual Status UpdateLinuxCommand(const Context& ctx, const entity::UpdateLinuxCommandDTO& dto) = 0;
  virtual Result<std::optional<entity::LinuxCommand>> GetLinuxCommandById(const Context& ctx,
                                                                          const std::string& id) = 0;
  // The commands found among the filter's ids, in no particular order; the paging is not applied.
  virtual ListOf<entity::LinuxCommand> ListLinuxCommandByFilter(const Context& ctx,
                                                                const entity::LinuxCommandFilter& filter,
                                                                const entity::Paging& paging) = 0;
  virtual Status DeleteRole(const Context& ctx, uint64_t id) = 0;

  virtual Result<entity::Role> CreateRole(const Context& ctx, const entity::CreateRoleDTO& dto) = 0;
  virtual Status UpdateRole(const Context& ctx, const entity::UpdateRoleDTO& dto) = 0;
  virtual Result<entity::Permission> CreatePermission(const Context& ctx, const entity::CreatePermissionDTO& dto) = 0;
  virtual Status DeletePermission(const Context& ctx, uint64_t id) = 0;
  virtual Status UpdatePermission(const Context& ctx, const entity::UpdatePermissionDTO& dto) = 0;
  virtual Result<entity::Permission> GetPermissionById(const Context& ctx, const std::string& id) = 0;
  virtual ListOf<entity::Permission> ListPermissionByFilter(const Context& ctx, const entity::PermissionFilter& filter,
                                                            const entity::Paging& paging) = 0;
  virtual Result<entity::Role> GetRoleById(const Context& ctx, const std::string& id) = 0;
  virtual ListOf<entity::Role> ListRoleByFilter(const Context& ctx, const entity::RoleFilter& filter,
                                                const entity::Paging& paging) = 0;
  virtual Status UpdateUserRole(const Context& ctx, const entity::UpdateUserRoleDTO& dto) = 0;
  virtual Status BatchUpdateUserRole(const Context& ctx, const std::vector<entity::UpdateUserRoleDTO>& dtos) = 0;
  virtual ListOf<entity::Role> ListRolesByUserId(const Context& ctx, const std::string& user_id,
                                                 const entity::Paging& paging) = 0;
  virtual Status BatchUpdateUserGroupRole(const Context& ctx, const entity::UpdateUserGroupRoleDTO& dto) = 0;
  virtual ListOf<entity::Role> ListRolesByUserGroupId(const Context& ctx, const std::string& user_group_id,
                                                      const entity::Paging& paging) = 0;
};

std::shared_ptr<AuthorizationManagementService> NewAuthorizationManagementService(
    std::shared_ptr<dependent_service::user::TerminalUserPermissionRoleServiceClient> authorizationClient);

}  // namespace velk::service
