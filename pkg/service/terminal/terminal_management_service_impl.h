/*
 * Declares the concrete class that answers terminal calls through a backend client and exit-domain
 * token calls through a repository. A caller fills a dependency bundle, hands it to the factory
 * and gets back a shared object that keeps the bundle for its lifetime. Terminal operations are
 * reached through the abstract interface, while the token operations are plain members and need a
 * pointer to the concrete type. Failures take two routes: backend errors are translated into
 * program codes, and repository errors are passed on as they are.
 */
#pragma once
// The terminal management service together with the exit-domain token operations that the
// implementation carries beside the interface.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/utils/time.h"
#include "pkg/entity/object_version.h"
#include "pkg/service/convert_error/convert_error.h"
#include "pkg/service/terminal/terminal_management_service.h"

namespace velk::framework::idgen {
// Named only, like the classes in the blocks below: a shared_ptr member needs no complete type.
// Code that creates one of these objects or calls its methods must include the full definition.
class IDGenerator;
}
namespace velk::framework::pool {
class Pool;
}
namespace velk::dependent_service::terminal {
class TerminalManagementServiceClient;
}
namespace velk::dependent_service::org {
class OrganizationServiceClient;
}
namespace velk::repository {
class TerminalExitDomainTokenRepo;
}

namespace velk::service {

// The shared pointers share ownership, so a dependency lives at least as long as a service holding
// this bundle, even if its creator lets go first.
struct TerminalManagementServiceDeps {
  std::shared_ptr<framework::idgen::IDGenerator> IDGenerator;  // held, not used
  std::shared_ptr<dependent_service::terminal::TerminalManagementServiceClient> TerminalClient;
  std::shared_ptr<dependent_service::org::OrganizationServiceClient> OrganizationClient;  // held, not used
  std::shared_ptr<framework::pool::Pool> CoroutinePool;                                   // held, not used
  std::shared_ptr<repository::TerminalExitDomainTokenRepo> TokenRepo;
  // Hours convert to nanoseconds implicitly because nothing is lost: the default is
  // 3,600,000,000,000 ns.
  std::chrono::nanoseconds ClearTokenInterval = std::chrono::hours(1);  // held, not used
  // The clock the token lookup compares expiries with; none: the system clock.
  std::function<framework::utils::Time()> Now;
};

// Because the interface methods are marked override, a signature changed in
// TerminalManagementService but not here fails to compile.
class TerminalManagementServiceImpl final : public TerminalManagementService {
 public:
  // explicit keeps a bare dependency bundle from turning into a service by implicit conversion.
  explicit TerminalManagementServiceImpl(TerminalManagementServiceDeps deps);

  // Success can still carry a null pointer, so a caller tests the Result first and then the
  // pointer before reading entries.
  Result<std::shared_ptr<entity::BatchResp>> BatchDeleteTerminal(const Context& ctx,
                                                                 const std::vector<std::string>& ids) override;
  Result<std::vector<entity::Terminal>> BatchGetTerminalByDevSn(const Context& ctx,
                                                                const std::vector<std::string>& devsns) override;
  Result<std::vector<entity::Terminal>> BatchGetTerminalByHostname(const Context& ctx,
                                                                   const std::vector<std::string>& hostnames) override;
  Result<std::vector<entity::Terminal>> BatchGetTerminalById(const Context& ctx,
                                                             const std::vector<std::string>& ids) override;
  Result<std::shared_ptr<entity::BatchResp>> BatchUpdateTerminal(
      const Context& ctx, const std::vector<entity::UpdateTerminalDTO>& dtos) override;
  Result<int64_t> CountTerminalByFilter(const Context& ctx,
                                        const std::optional<entity::TerminalFilter>& filter) override;
  Status DeleteTerminal(const Context& ctx, const std::string& id) override;
  // Three outcomes must be told apart: an error in the Result, success with an empty optional, and
  // success with a terminal.
  Result<std::optional<entity::Terminal>> GetTerminalByDevSn(const Context& ctx, const std::string& devsn) override;
  Result<std::optional<entity::Terminal>> GetTerminalByHostname(const Context& ctx,
                                                                const std::string& hostname) override;
  Result<std::optional<entity::Terminal>> GetTerminalById(const Context& ctx, const std::string& id) override;
  Result<std::optional<entity::TerminalExtendedInfo>> GetTerminalExtendedInfoByDevSn(const Context& ctx,
                                                                                     const std::string& devsn) override;
  Result<entity::OnlineStatus> GetTerminalOnlineStatus(const Context& ctx, const std::string& terminal_id) override;
  // The second member of the pair is not the size of the first: with 45 matches and a limit of 20,
  // the list holds up to 20 terminals and the number is 45.
  Result<std::pair<std::vector<entity::Terminal>, int64_t>> ListTerminalByFilter(
      const Context& ctx, const std::optional<entity::TerminalFilter>& filter,
      const std::optional<entity::Paging>& paging) override;
  Result<std::pair<std::vector<entity::Terminal>, int64_t>> ListTerminalByMultiInOneCondition(
      const Context& ctx, const std::string& keyword, const std::optional<entity::Paging>& paging) override;
  Result<entity::TerminalAttributeList> QueryTerminalAttributeList(
      const Context& ctx, const entity::QueryTerminalAttributeListOption& option) override;
  Status UpdateTerminal(const Context& ctx, const entity::UpdateTerminalDTO& dto) override;
  Status UpdateTerminalExtendedInfo(const Context& ctx, const entity::UpdateTerminalExtendedInfoDTO& dto) override;
  Status UpdateTerminalLoginInfo(const Context& ctx, const entity::TerminalLoginInfo& info) override;
  Status UpdateTerminalOnlineDuration(const Context& ctx) override;
  Status UpdateTerminalOnlineStatus(const Context& ctx, const std::string& terminal_id,
                                    entity::OnlineStatus status) override;

  // Exit-domain tokens. Repository errors come back unchanged; a token's text never reaches a
  // log line (only its devsn and expiry do).

  // One DeleteToken per devsn in order, stopping at the first failure (earlier deletions stay).
  Status BatchDeleteToken(const Context& ctx, const std::vector<std::string>& devsns);
  // The given token itself.
  Result<entity::TerminalExitDomainToken> CreateToken(const Context& ctx, const entity::TerminalExitDomainToken& token);
  // BatchDeleteToken runs this once per devsn, so if the second of three fails, the first token is
  // gone and the third is not tried.
  Status DeleteToken(const Context& ctx, const std::string& devsn);
  // A token that expired before now is refused with 300000; one expiring exactly now is returned.
  Result<entity::TerminalExitDomainToken> GetTokenByDevSn(const Context& ctx, const std::string& devsn);
  Result<std::vector<entity::TerminalExitDomainToken>> ListTokensByFilter(
      const Context& ctx, const entity::TerminalExitDomainTokenFilter& filter);
  Result<entity::TerminalExitDomainToken> UpdateToken(const Context& ctx, const entity::TerminalExitDomainToken& token);

 private:
  // Now may be empty in here, and calling an empty std::function throws std::bad_function_call, so
  // it has to be tested before use.
  TerminalManagementServiceDeps deps_;
  // Serves the backend calls only; token operations do not go through it.
  TerminalErrorParser terminal_err_parser_;
  OrganizationErrorParser organization_err_parser_;  // held, not used
};

// Returns the implementation type rather than the interface, which keeps the token operations
// reachable; the pointer still converts to the interface where only terminal operations are
// needed.
std::shared_ptr<TerminalManagementServiceImpl> NewTerminalManagementService(TerminalManagementServiceDeps deps);

}  // namespace velk::service
