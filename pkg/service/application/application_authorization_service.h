#pragma once
// Registered applications: the application with its key and secret in the application backend,
// a role of the same name (code: the application's id) in the authorization backend, the local
// row, and the local relations to the role and the granted interfaces. Backends are written
// first, the database second; a create that fails part way takes back what it made, so that no
// backend record stays without its row. Updates and deletes undo nothing.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/application.h"
#include "pkg/entity/paging.h"
#include "pkg/service/convert_error/convert_error.h"

namespace velk::framework {
namespace idgen {
class IDGenerator;
}
namespace pool {
class Pool;
}
namespace timewheel {
class TimeWheel;
}
namespace database {
class DB;
}
}  // namespace velk::framework
namespace velk::repository {
class ApplicationAuthorizationRepository;
class ApiInterfaceRepository;
class ApplicationRelationRepository;
}  // namespace velk::repository
namespace velk::dependent_service {
namespace application {
class ApplicationServiceClient;
}
namespace authorization {
class RoleServiceClient;
class RoleEntityRelationServiceClient;
class ResourcePermissionServiceClient;
class QuillServerClient;
}  // namespace authorization
namespace krb5 {
class KerberosUserServiceClient;
}
}  // namespace velk::dependent_service

namespace velk::service {

class ApplicationRelationService;

// The application type this system gives the applications it registers.
inline constexpr int64_t kApplicationType = 1;

// The backend ping job.
struct CrontabConfig {
  bool Enable = true;
  std::chrono::nanoseconds Delay = std::chrono::seconds(10);
  std::chrono::nanoseconds DefaultCycle = std::chrono::seconds(10);
  std::chrono::nanoseconds Timeout = std::chrono::seconds(5);  // one deadline for the run's calls; <= 0: 9 s
};

class ApplicationAuthorizationService {
 public:
  virtual ~ApplicationAuthorizationService() = default;

  // A repeated create picks up an application and a role that an earlier attempt left in the
  // backends, but only objects that carry this system's marks (300087, 300111 otherwise). A name
  // lookup that fails (not "no such row") stops the create before any backend call (300001).
  virtual Result<entity::Application> CreateApplication(const Context& ctx,
                                                        const entity::CreateApplicationDTO& dto) = 0;
  // Withdraws the grants, removes the backend application, the row, then the role and its relation.
  virtual Status DeleteApplication(const Context& ctx, const std::string& id, int64_t user_id) = 0;
  // Failures of single ids are logged; always succeeds.
  virtual Status BatchDeleteApplication(const Context& ctx, const std::vector<std::string>& ids, int64_t user_id) = 0;
  // The row afterwards; absent when it cannot be read back.
  virtual Result<std::optional<entity::Application>> UpdateApplication(const Context& ctx,
                                                                       const entity::UpdateApplicationDTO& dto) = 0;
  virtual Result<entity::Application> GetApplicationById(const Context& ctx, const std::string& id) = 0;
  virtual Result<entity::Application> GetApplicationByName(const Context& ctx, const std::string& name) = 0;
  virtual Result<std::pair<std::vector<entity::Application>, int64_t>> ListApplicationByFilter(
      const Context& ctx, const entity::ApplicationFilter* filter, const entity::Paging* paging) = 0;
  virtual Result<entity::ApplicationAuthorizationSecret> GetApplicationAuthorizationSecret(const Context& ctx,
                                                                                           const std::string& id) = 0;
  // Not offered: always fails.
  virtual Result<entity::ApplicationAuthorizationSecret> RefreshApplicationAuthorizationSecret(
      const Context& ctx, const std::string& id) = 0;
  // No error when the application may make the call; 300124 when the backend refuses it.
  virtual Status ApplicationAuthorizationVerify(const Context& ctx,
                                                const entity::ApplicationAuthorizationVerifyDTO& dto) = 0;
};

// Starts the ping job when `crontab` is given and enabled; fails when its scheduler cannot be built.
// Creates of one name take turns through claims in the table `create_claim` of `db` (without a
// database they are refused).
Result<std::shared_ptr<ApplicationAuthorizationService>> NewApplicationAuthorizationService(
    std::shared_ptr<framework::idgen::IDGenerator> id_generator, std::shared_ptr<framework::pool::Pool> pool,
    std::shared_ptr<framework::timewheel::TimeWheel> timewheel,
    std::shared_ptr<repository::ApplicationAuthorizationRepository> application_repo,
    std::shared_ptr<dependent_service::application::ApplicationServiceClient> application_client,
    AuthorizationErrorParser application_err_parser,
    std::shared_ptr<dependent_service::authorization::RoleServiceClient> role_client,
    std::shared_ptr<dependent_service::authorization::RoleEntityRelationServiceClient> role_entity_relation_client,
    std::shared_ptr<dependent_service::authorization::ResourcePermissionServiceClient> resource_permission_client,
    std::shared_ptr<dependent_service::authorization::QuillServerClient> quill_server_client,
    QuillServerErrorParser quill_server_err_parser,
    std::shared_ptr<dependent_service::krb5::KerberosUserServiceClient> krb5_client, Krb5ErrorParser krb5_err_parser,
    std::shared_ptr<ApplicationRelationService> relation_service,
    std::shared_ptr<repository::ApiInterfaceRepository> api_interface_repo,
    std::shared_ptr<repository::ApplicationRelationRepository> relation_repo, std::string auth_space_id,
    int64_t default_administrator_id, std::string default_administrator_name, std::optional<CrontabConfig> crontab,
    std::shared_ptr<framework::database::DB> db);

}  // namespace velk::service
