/*
 * Passes the grants of a network storage on to the repository: adding, removing and listing the
 * objects it is authorized for. Each operation makes a logger carrying the method and the storage
 * id, answers ServerInternalError if no repository was given, makes one repository call and hands
 * the result on, logging a failure. Ids and lists are not examined in between, so the rules for
 * them are the repository's.
 */
#include "pkg/service/storage/network_storage_authorized_relation_service.h"

#include <utility>

#include "framework/logger/logger.h"
#include "framework/record/log.h"
#include "pkg/entity/error_code.h"
#include "pkg/repository/storage/network_storage_repository.h"

namespace velk::service {
namespace {

namespace lg = framework::logger;

class NetworkStorageRelationService final : public NetworkStorageAuthorizedRelationService {
 public:
  explicit NetworkStorageRelationService(std::shared_ptr<repository::NetworkStorageManagementRepository> repo)
      : repo_(std::move(repo)) {}

  Status BatchAddAuthorizedObjectToNetworkStorage(const Context& ctx, const std::string& storage_id,
                                                  const std::vector<entity::AuthorizedObject>& objects) override {
    auto log = Method("BatchAddAuthorizedObjectToNetworkStorage", storage_id);
    log.Log(ctx, lg::Level::Debug, "do BatchAddAuthorizedObjectToNetworkStorage...",
            {framework::record::LogAttr("objects", objects)});
    if (!repo_) return Fail(entity::ServerInternalError);
    if (auto st = repo_->BatchAddAuthorizedObjectToNetworkStorage(ctx, storage_id, objects); !st) {
      log.Log(ctx, lg::Level::Error, "BatchAddAuthorizedObjectToNetworkStorage failed, err:" + st.error().Text());
      // The repository's status is returned as it came, so a caller can still test it for a
      // particular error.
      return st;
    }
    return {};
  }

  // The list is handed on even when it is empty, and an empty one clears the storage; a caller
  // whose selection turns out empty must therefore not make this call.
  Status BatchRemoveAuthorizedObjectFromNetworkStorage(const Context& ctx, const std::string& storage_id,
                                                       const std::vector<entity::AuthorizedObject>& objects) override {
    auto log = Method("BatchRemoveAuthorizedObjectFromNetworkStorage", storage_id);
    log.Log(ctx, lg::Level::Debug, "do BatchRemoveAuthorizedObjectFromNetworkStorage...",
            {framework::record::LogAttr("objects", objects)});
    if (!repo_) return Fail(entity::ServerInternalError);
    if (auto st = repo_->BatchRemoveAuthorizedObjectFromNetworkStorage(ctx, storage_id, objects); !st) {
      log.Log(ctx, lg::Level::Error, "BatchRemoveAuthorizedObjectFromNetworkStorage failed, err:" + st.error().Text());
      return st;
    }
    return {};
  }

  Result<std::vector<entity::AuthorizedObject>> ListAuthorizedObjectByNetworkStorageId(
      const Context& ctx, const std::string& storage_id) override {
    auto log = Method("ListAuthorizedObjectByNetworkStorageId", storage_id);
    if (!repo_) return Fail(entity::ServerInternalError);
    auto objects = repo_->ListAuthorizedObjectByNetworkStorageId(ctx, storage_id);
    // Both paths return the same Result; the branch exists for the log line.
    if (!objects) {
      log.Log(ctx, lg::Level::Error, "ListAuthorizedObjectByNetworkStorageId failed, err:" + objects.error().Text());
      return objects;
    }
    return objects;
  }

 private:
  // Lines written through this logger carry both fields, so the messages themselves need not name
  // the storage.
  static lg::Logger Method(const char* method, const std::string& storage_id) {
    return lg::Default().With({lg::String("method", method), lg::String("storageId", storage_id)});
  }

  std::shared_ptr<repository::NetworkStorageManagementRepository> repo_;
};

}  // namespace

std::shared_ptr<NetworkStorageAuthorizedRelationService> NewNetworkStorageAuthorizedRelationService(
    std::shared_ptr<repository::NetworkStorageManagementRepository> repo) {
  return std::make_shared<NetworkStorageRelationService>(std::move(repo));
}

}  // namespace velk::service
