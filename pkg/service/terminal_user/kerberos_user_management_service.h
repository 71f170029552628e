#pragma once
// The Kerberos principals of the terminal users: password, password state, password policy and
// lock, kept by the Kerberos user backend and known here by principal name only. Each operation
// is one call; a failed call comes back as one program error code. Passwords are never logged.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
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
namespace velk::dependent_service::krb5 {
class KerberosUserServiceClient;
}

namespace velk::service {

// Principal lists go to the backend unchanged: order, duplicates and empty names kept.
class KerberosUserManagementService {
 public:
  virtual ~KerberosUserManagementService() = default;

  // Sends the request; results after a successful reply are left empty.
  virtual Result<std::pair<std::vector<entity::CreateKerberosUserResp>, std::shared_ptr<entity::BatchResp>>>
  BatchCreateUser(const Context& ctx, const entity::BatchCreateKerberosUserDTO& dto) = 0;
  virtual Result<entity::CreateKerberosUserResp> CreateUser(const Context& ctx,
                                                            const entity::CreateKerberosUserDTO& dto) = 0;
  virtual Status BatchDeleteUser(const Context& ctx, const std::vector<std::string>& principals) = 0;
  virtual Status BatchUnlockUser(const Context& ctx, const std::vector<std::string>& principals) = 0;
  // A reply without a policy gives none, and no error.
  virtual Result<std::optional<entity::PasswordPolicy>> GetUserPasswordPolicy(const Context& ctx,
                                                                              const std::string& principal) = 0;
  // Keyed by the principal names as the backend answers them.
  virtual Result<std::map<std::string, std::optional<entity::PasswordPolicy>>> BatchGetUserPasswordPolicy(
      const Context& ctx, const std::vector<std::string>& principals) = 0;
  // A reply without a state gives none, and no error.
  virtual Result<std::optional<entity::PasswordState>> GetUserPasswordState(const Context& ctx,
                                                                            const std::string& principal) = 0;
  virtual Result<std::map<std::string, std::optional<entity::PasswordState>>> BatchGetUserPasswordState(
      const Context& ctx, const std::vector<std::string>& principals) = 0;
  virtual Status ResetUserPassword(const Context& ctx, const std::string& principal,
                                   const std::string& new_password) = 0;
  // The result holds the refused principals only; its success count is 0.
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchResetUserPassword(const Context& ctx,
                                                                            const std::vector<std::string>& principals,
                                                                            const std::string& new_password) = 0;
  virtual Status UpdateUserPasswordState(const Context& ctx, const std::string& principal,
                                         const std::optional<entity::UpdateUserPasswordStateOption>& option) = 0;
  virtual Status BatchUpdateUserPasswordState(const Context& ctx, const std::vector<std::string>& principals,
                                              const std::optional<entity::UpdateUserPasswordStateOption>& option) = 0;
  virtual Result<entity::PasswordPolicy> GetDefaultUserPasswordPolicy(const Context& ctx) = 0;
  virtual Status UpdateDefaultUserPasswordPolicy(const Context& ctx,
                                                 const std::optional<entity::UpdatePasswordPolicyDTO>& dto) = 0;
  virtual Status BatchUpdateUserPasswordPolicy(const Context& ctx, const std::vector<std::string>& principals,
                                               const std::optional<entity::UpdatePasswordPolicyDTO>& dto) = 0;
};

std::shared_ptr<KerberosUserManagementService> NewKerberosUserManagementService(
    std::shared_ptr<framework::idgen::IDGenerator> id_generator,
    std::shared_ptr<dependent_service::krb5::KerberosUserServiceClient> client,
    std::shared_ptr<framework::pool::Pool> pool);

}  // namespace velk::service
