#pragma once
// The terminal users: their records (read from the local table), their account expiry (the one
// column kept here) and their authentication sources (kept by the identity user manager).
// Passwords, password states and policies belong to the Kerberos user service.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/paging.h"
#include "pkg/entity/terminal_user.h"

namespace velk::entity {
class BatchResp;
}
namespace velk::framework::idgen {
class IDGenerator;
}
namespace velk::framework::pool {
class Pool;
}
namespace velk::repository {
class TerminalUserRepository;
}
namespace velk::dependent_service::quill_user_manager {
class QuillUserManagerClient;
}

namespace velk::service {

// Operations commented "no behaviour" fail with "unimplemented" (300000 at the API).
class TerminalUserManagementService {
 public:
  virtual ~TerminalUserManagementService() = default;

  // No behaviour.
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchCreateUser(
      const Context& ctx, const std::vector<entity::CreateTerminalUserDTO>& users) = 0;
  // No behaviour.
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchDeleteUser(const Context& ctx,
                                                                     const std::vector<std::string>& ids) = 0;
  // Ids without a user are skipped. An empty list reads nothing.
  virtual Result<std::vector<entity::TerminalUser>> BatchGetUserById(const Context& ctx,
                                                                     const std::vector<std::string>& ids) = 0;
  // For each listed id, in list order, the user the lookup finds for it, or none: ids are matched
  // as the database compares them, so an id answers for exactly the user it found.
  virtual Result<std::vector<std::optional<entity::TerminalUser>>> BatchMatchUserById(
      const Context& ctx, const std::vector<std::string>& ids) = 0;
  // No behaviour.
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchResetUserPassword(
      const Context& ctx, const entity::BatchResetUserPasswordDTO& dto) = 0;
  // No behaviour.
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchUpdateUserLoginTimeConfig(
      const Context& ctx, const entity::BatchUpdateUserLoginTimeConfigDTO& dto) = 0;
  // No behaviour.
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchUpdateUserStatus(
      const Context& ctx, const entity::BatchUpdateUserStatusDTO& dto) = 0;
  // No behaviour.
  virtual Result<entity::TerminalUser> CreateUser(const Context& ctx, const entity::CreateTerminalUserDTO& dto) = 0;
  // No behaviour.
  virtual Status DeleteUser(const Context& ctx, const std::string& id) = 0;
  // The account no longer expires.
  virtual Status DeleteUserState(const Context& ctx, const std::string& id) = 0;
  // No behaviour.
  virtual Result<entity::DataSource> GetDataSourceById(const Context& ctx, const std::string& id) = 0;
  // A failure of the identity user manager comes back as the call's own error (no program code).
  virtual Result<entity::GetUserAuthenticationConfigureResponse> GetUserAuthenticationConfig(
      const Context& ctx, const std::string& user_id) = 0;
  // No behaviour.
  virtual Result<entity::TerminalUser> GetUserByAccount(const Context& ctx, const std::string& account) = 0;
  virtual Result<entity::TerminalUser> GetUserById(const Context& ctx, const std::string& id) = 0;
  virtual Result<entity::UserState> GetUserState(const Context& ctx, const std::string& id) = 0;
  // No behaviour.
  virtual Result<std::vector<entity::DataSource>> ListDataSource(const Context& ctx) = 0;
  // No behaviour.
  virtual Result<std::pair<std::vector<entity::TerminalUser>, int64_t>> ListTerminalUserByFilter(
      const Context& ctx, const entity::TerminalUserFilter* filter, const entity::Paging& paging) = 0;
  // No behaviour.
  virtual Status ResetUserPassword(const Context& ctx, const entity::ResetUserPasswordDTO& dto) = 0;
  // No behaviour.
  virtual Status UpdateUser(const Context& ctx, const entity::UpdateTerminalUserDTO& dto) = 0;
  // Sends the whole configuration as given; only the sources' ids are sent, not their descriptions.
  virtual Status UpdateUserAuthenticationConfig(const Context& ctx,
                                                const entity::ModifyUserAuthenticationConfigureRequest& req) = 0;
  // No behaviour.
  virtual Status UpdateUserLoginTimeConfig(const Context& ctx, const entity::UpdateUserLoginTimeConfigDTO& dto) = 0;
  // An empty id or a state without an expiry is 300016.
  virtual Status UpdateUserState(const Context& ctx, const std::string& id, const entity::UserState& state) = 0;
  // No behaviour.
  virtual Status UpdateUserStatus(const Context& ctx, const entity::UpdateUserStatusDTO& dto) = 0;
};

std::shared_ptr<TerminalUserManagementService> NewTerminalUserManagementService(
    std::shared_ptr<framework::idgen::IDGenerator> id_generator, std::shared_ptr<framework::pool::Pool> pool,
    std::shared_ptr<repository::TerminalUserRepository> repo,
    std::shared_ptr<dependent_service::quill_user_manager::QuillUserManagerClient> quill_user_manager);

}  // namespace velk::service
