#pragma once
// The API-interface catalogue. An interface exists twice: as a resource of the authorization
// backend and as a local row whose id is the resource's id; writes go to the backend first and
// to the database second, and nothing is undone when the second step fails.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/application.h"
#include "pkg/entity/paging.h"

namespace velk::framework::idgen {
class IDGenerator;
}
namespace velk::framework::pool {
class Pool;
}
namespace velk::framework::distributed {
class Factory;
}
namespace velk::framework::database {
class DB;
}
namespace velk::repository {
class ApiInterfaceRepository;
class ConfigRepository;
}  // namespace velk::repository
namespace velk::dependent_service::authorization {
class ResourceServiceClient;
}

namespace velk::service {

class ApiInterfaceService;
class ApplicationRelationService;

// Runs with a service whose repository is bound to the open transaction.
using ApiInterfaceServiceTransactionHandler = std::function<Status(const Context& ctx, ApiInterfaceService& svc)>;

class ApiInterfaceService {
 public:
  virtual ~ApiInterfaceService() = default;

  // The repository this service works on (bound to the transaction in a transaction's copy).
  virtual std::shared_ptr<repository::ApiInterfaceRepository> ApiInterfaceRepository() const = 0;

  // Checks the path's form and that neither the name nor the path with the method is taken
  // (300085; a lookup that fails stops the create with 300001), then creates the resource and
  // stores the row under its id. A row that cannot be stored takes its resource back.
  virtual Result<entity::ApiInterface> CreateApiInterface(const Context& ctx,
                                                          const entity::CreateApiInterfaceDTO& dto) = 0;
  // One backend call for the whole list, then one row per DTO in list order, in one transaction; no
  // checks. The call runs to its answer: when the rows cannot all be stored (or the request has run
  // out of time), none is, and the resources are taken back.
  virtual Result<std::vector<entity::ApiInterface>> BatchCreateApiInterface(
      const Context& ctx, const std::vector<entity::CreateApiInterfaceDTO>& dtos) = 0;
  // Every id is checked first (granted to an application or not editable: 300120); then the
  // resources go one by one and the rows together. An empty list is 300016.
  virtual Status DeleteApiInterface(const Context& ctx, const std::vector<std::string>& ids,
                                    int64_t delete_by_user_id) = 0;
  // The resource first when the name, comment, method or path is given; then the row, in a
  // transaction. Answers the row as changed.
  virtual Result<entity::ApiInterface> UpdateApiInterface(const Context& ctx,
                                                          const entity::UpdateApiInterfaceDTO& dto) = 0;
  virtual Result<entity::ApiInterface> GetApiInterfaceById(const Context& ctx, const std::string& id) = 0;
  virtual Result<std::vector<entity::ApiInterface>> BatchGetApiInterfaceById(const Context& ctx,
                                                                             const std::vector<std::string>& ids) = 0;
  virtual Result<entity::ApiInterface> GetApiInterfaceByName(const Context& ctx, const std::string& name) = 0;
  virtual Result<std::vector<entity::ApiInterface>> BatchGetApiInterfaceByApplicationId(
      const Context& ctx, const std::string& application_id) = 0;
  // A page and the count of every match (ignoring the page), read in one transaction.
  virtual Result<std::pair<std::vector<entity::ApiInterface>, int64_t>> ListApiInterfaceByFilter(
      const Context& ctx, const entity::ApiInterfaceFilter* filter, const entity::Paging* paging) = 0;
  virtual Result<std::pair<std::vector<entity::ApiInterface>, int64_t>> ListApiInterfaceByApplicationId(
      const Context& ctx, const std::string& application_id, const entity::Paging& paging) = 0;
  // The group's interfaces; an unknown group is 300088.
  virtual Result<std::vector<entity::ApiInterface>> BatchGetApiInterfaceByGroupId(const Context& ctx,
                                                                                  const std::string& group_id) = 0;

  // ---- interface groups (local only) ----
  // A taken name is 300089; the new group's id is base 36.
  virtual Result<entity::ApiInterfaceGroup> CreateApiInterfaceGroup(const Context& ctx,
                                                                    const entity::CreateApiInterfaceGroupDTO& dto) = 0;
  // Every id is checked first: unknown 300088, still holding interfaces or not editable 300121.
  // An empty list is 300016.
  virtual Status DeleteApiInterfaceGroup(const Context& ctx, const std::vector<std::string>& ids) = 0;
  // In one transaction: the group's own fields, then the listed interfaces (editable ones only)
  // moved into it; a failure of either leaves both as they were.
  virtual Result<entity::ApiInterfaceGroup> UpdateApiInterfaceGroup(const Context& ctx,
                                                                    const entity::UpdateApiInterfaceGroupDTO& dto) = 0;
  virtual Result<entity::ApiInterfaceGroup> GetApiInterfaceGroup(const Context& ctx, const std::string& id) = 0;
  // An empty list is 300016; ids that name no group are left out.
  virtual Result<std::vector<entity::ApiInterfaceGroup>> BatchGetApiInterfaceGroup(
      const Context& ctx, const std::vector<std::string>& ids) = 0;
  virtual Result<entity::ApiInterfaceGroup> GetApiInterfaceGroupByName(const Context& ctx,
                                                                       const std::string& name) = 0;
  // A page and the count of every match, read in one transaction.
  virtual Result<std::pair<std::vector<entity::ApiInterfaceGroup>, int64_t>> ListApiInterfaceGroupByFilter(
      const Context& ctx, const entity::ApiInterfaceGroupFilter* filter, const entity::Paging* paging) = 0;
  // Begins a transaction (10002 when it cannot be begun or committed), runs the handler with a
  // copy bound to it, commits on success and rolls back on failure. Inside a transaction the
  // handler runs at once on the same one.
  virtual Status Transaction(const Context& ctx, const ApiInterfaceServiceTransactionHandler& handler) = 0;
};

// "^\/[a-zA-Z0-9_-]+(\/[a-zA-Z0-9_-]+)*$": slash-led segments of letters, digits, '_' and '-'.
bool MatchApiPath(std::string_view path);

// `id_generator`, `pool`, `locker` and `config_repository` are held for operations that do not
// use them today; every request to the backend carries `auth_space_id`.
std::shared_ptr<ApiInterfaceService> NewApiInterfaceService(
    std::shared_ptr<framework::idgen::IDGenerator> id_generator, std::shared_ptr<framework::pool::Pool> pool,
    std::shared_ptr<framework::distributed::Factory> locker,
    std::shared_ptr<repository::ApiInterfaceRepository> api_interface_repo,
    std::shared_ptr<ApplicationRelationService> application_relation_service,
    std::shared_ptr<dependent_service::authorization::ResourceServiceClient> resource_client,
    std::string auth_space_id, std::shared_ptr<framework::database::DB> db,
    std::shared_ptr<repository::ConfigRepository> config_repository);

}  // namespace velk::service
