#pragma once
// The users, user groups and user organizations a network storage is granted to. Whether the
// storage itself exists is not checked.
#include <memory>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/storage.h"

namespace velk::repository {
class NetworkStorageManagementRepository;
}

namespace velk::service {

class NetworkStorageAuthorizedRelationService {
 public:
  virtual ~NetworkStorageAuthorizedRelationService() = default;

  // An empty list writes nothing.
  virtual Status BatchAddAuthorizedObjectToNetworkStorage(const Context& ctx, const std::string& storage_id,
                                                          const std::vector<entity::AuthorizedObject>& objects) = 0;
  // Objects are removed by (storage, type, id); an empty list removes every object of the storage.
  virtual Status BatchRemoveAuthorizedObjectFromNetworkStorage(
      const Context& ctx, const std::string& storage_id, const std::vector<entity::AuthorizedObject>& objects) = 0;
  virtual Result<std::vector<entity::AuthorizedObject>> ListAuthorizedObjectByNetworkStorageId(
      const Context& ctx, const std::string& storage_id) = 0;
};

std::shared_ptr<NetworkStorageAuthorizedRelationService> NewNetworkStorageAuthorizedRelationService(
    std::shared_ptr<repository::NetworkStorageManagementRepository> repo);

}  // namespace velk::service
