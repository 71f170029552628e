#include "pkg/service/application/application_relation_service.h"

#include <utility>

#include "pkg/dependent_service/authorization/clients.h"
#include "pkg/repository/application/api_interface_repository.h"
#include "pkg/repository/application/application_relation_repository.h"
#include "pkg/service/application/service_log.h"
#include "pkg/service/convert_error/convert_error.h"

namespace velk::service {
namespace {

namespace lg = framework::logger;
namespace authz = dependent_service::authorization;

class ApplicationRelationServiceImpl final : public ApplicationRelationService {
 public:
  ApplicationRelationServiceImpl(std::shared_ptr<repository::ApplicationRelationRepository> relation_repo,
                                 std::shared_ptr<authz::RoleServiceClient> role_client,
                                 std::shared_ptr<authz::RoleEntityRelationServiceClient> role_entity_relation_client,
                                 std::shared_ptr<authz::ResourcePermissionServiceClient> resource_permission_client,
                                 std::string auth_space_id,
                                 std::shared_ptr<repository::ApiInterfaceRepository> api_interface_repo)
      : relation_repo_(std::move(relation_repo)),
        role_client_(std::move(role_client)),
        role_entity_relation_client_(std::move(role_entity_relation_client)),
        resource_permission_client_(std::move(resource_permission_client)),
        auth_space_id_(std::move(auth_space_id)),
        api_interface_repo_(std::move(api_interface_repo)) {}

  Result<std::vector<std::string>> GetApiInterfaceByApplicationId(const Context& ctx,
                                                                  const std::string& application_id) override {
    ServiceLog log(ctx, "GetApiInterfaceByApplicationId", {lg::String("applicationId", application_id)});
    return Repo(log, "GetApiInterfaceByApplicationId",
                [&] { return relation_repo_->GetApiInterfaceByApplicationId(ctx, application_id); });
  }

  Result<std::vector<std::string>> GetApplicationByApiInterfaceId(const Context& ctx,
                                                                  const std::string& api_interface_id) override {
    ServiceLog log(ctx, "GetApplicationByApiInterfaceId", {lg::String("apiInterfaceId", api_interface_id)});
    return Repo(log, "GetApplicationByApiInterfaceId",
                [&] { return relation_repo_->GetApplicationByApiInterfaceId(ctx, api_interface_id); });
  }

 private:
  // One repository step, logged before, after and on failure; its result goes back unchanged.
  template <class Call>
  Result<std::vector<std::string>> Repo(const ServiceLog& log, std::string_view op, Call&& call) {
    std::string step = "invoke apiInterfaceRelationRepo." + std::string(op);
    log.Debug(step + "...");
    if (!relation_repo_) return Fail(entity::ServerInternalError);
    auto r = call();
    if (!r) {
      log.Error(step + " failed, err:" + r.error().Text());
      return r;
    }
    log.Debug(step + " success");
    return r;
  }

  std::shared_ptr<repository::ApplicationRelationRepository> relation_repo_;
  std::shared_ptr<authz::RoleServiceClient> role_client_;
  std::shared_ptr<authz::RoleEntityRelationServiceClient> role_entity_relation_client_;
  std::shared_ptr<authz::ResourcePermissionServiceClient> resource_permission_client_;
  AuthorizationErrorParser application_error_parser_;
  std::string auth_space_id_;
  std::shared_ptr<repository::ApiInterfaceRepository> api_interface_repo_;
};

}  // namespace

std::shared_ptr<ApplicationRelationService> NewApplicationRelationService(
    std::shared_ptr<repository::ApplicationRelationRepository> relation_repo,
    std::shared_ptr<authz::RoleServiceClient> role_client,
    std::shared_ptr<authz::RoleEntityRelationServiceClient> role_entity_relation_client,
    std::shared_ptr<authz::ResourcePermissionServiceClient> resource_permission_client, std::string auth_space_id,
    std::shared_ptr<repository::ApiInterfaceRepository> api_interface_repo) {
  return std::make_shared<ApplicationRelationServiceImpl>(
      std::move(relation_repo), std::move(role_client), std::move(role_entity_relation_client),
      std::move(resource_permission_client), std::move(auth_space_id), std::move(api_interface_repo));
}

}  // namespace velk::service
