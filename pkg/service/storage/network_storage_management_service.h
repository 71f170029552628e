#pragma once
// Network storage records with unique names. The authorized objects are the relation service's;
// nothing here adds or removes them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/paging.h"
#include "pkg/entity/storage.h"

namespace velk::framework::idgen {
class IDGenerator;
}
namespace velk::repository {
class NetworkStorageManagementRepository;
}

namespace velk::service {

class NetworkStorageAuthorizedRelationService;

class NetworkStorageManagementService {
 public:
  virtual ~NetworkStorageManagementService() = default;

  // Unknown ids are skipped; an empty list deletes nothing.
  virtual Status BatchDeleteNetworkStorage(const Context& ctx, const std::vector<std::string>& ids) = 0;
  // An empty name or address: 300002; a name already stored: 300122. A failed name lookup fails
  // the creation, so an unreadable store cannot let a duplicate in. The record has a fresh id,
  // the creation time of now and no objects.
  virtual Result<entity::NetworkStorage> CreateNetworkStorage(const Context& ctx,
                                                              const entity::CreateNetworkStorageDTO& dto) = 0;
  virtual Status DeleteNetworkStorage(const Context& ctx, const std::string& id) = 0;
  // An id not stored: 300123.
  virtual Result<entity::NetworkStorage> GetNetworkStorageById(const Context& ctx, const std::string& id) = 0;
  // A name not stored: no record and no error.
  virtual Result<std::optional<entity::NetworkStorage>> GetNetworkStorageByName(const Context& ctx,
                                                                                const std::string& name) = 0;
  // The page and, apart from the paging, the number of all matches.
  virtual Result<std::pair<std::vector<entity::NetworkStorage>, int64_t>> ListNetworkStorageByFilter(
      const Context& ctx, const entity::NetworkStorageFilter& filter, const entity::Paging& paging) = 0;
  // Changes the texts the DTO gives; the rest, the creator and the creation time stay. Answers the
  // record as built from the DTO (absent texts empty, the updater as creator, no creation time).
  virtual Result<entity::NetworkStorage> UpdateNetworkStorage(const Context& ctx,
                                                              const entity::UpdateNetworkStorageDTO& dto) = 0;
};

// `relations` is held beside the repository for the endpoints' sake; no operation calls it.
std::shared_ptr<NetworkStorageManagementService> NewNetworkStorageManagementService(
    std::shared_ptr<framework::idgen::IDGenerator> id_generator,
    std::shared_ptr<repository::NetworkStorageManagementRepository> repo,
    std::shared_ptr<NetworkStorageAuthorizedRelationService> relations);

}  // namespace velk::service
