#pragma once
// Network storages and the objects authorized to them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/paging.h"
#include "pkg/entity/storage.h"

namespace velk::repository {

class NetworkStorageManagementRepository {
 public:
  virtual ~NetworkStorageManagementRepository() = default;

  // Stored with the current time as its creation time; the record's own CreateTime is not used.
  virtual Status CreateNetworkStorage(const Context& ctx, const entity::NetworkStorage& storage) = 0;
  // Changes the name, address, protocol and mount mode the record carries; an empty text leaves
  // that column as stored. The creator and the creation time are kept. An unknown id changes
  // nothing and succeeds.
  virtual Status UpdateNetworkStorage(const Context& ctx, const entity::NetworkStorage& storage) = 0;
  // Unknown and empty ids are skipped; an empty list deletes nothing.
  virtual Status DeleteNetworkStorage(const Context& ctx, const std::vector<std::string>& ids) = 0;
  // By name when NameFilter is given, else by id. Nothing found (an empty id or no filter
  // included): 300123.
  virtual Result<entity::NetworkStorage> GetNetworkStorageByFilter(const Context& ctx,
                                                                   const entity::NetworkStorageRFilter& filter) = 0;
  // Rows in the database's order; no paging means every match.
  virtual Result<std::vector<entity::NetworkStorage>> ListNetworkStorageByFilter(
      const Context& ctx, const std::optional<entity::NetworkStorageFilter>& filter,
      const std::optional<entity::Paging>& paging) = 0;
  virtual Result<int64_t> CountNetworkStorageByFilter(const Context& ctx,
                                                      const std::optional<entity::NetworkStorageFilter>& filter) = 0;

  // One multi-row insert; an empty list writes nothing.
  virtual Status BatchAddAuthorizedObjectToNetworkStorage(const Context& ctx, const std::string& storage_id,
                                                          const std::vector<entity::AuthorizedObject>& objects) = 0;
  // An empty list removes every object of the storage.
  virtual Status BatchRemoveAuthorizedObjectFromNetworkStorage(
      const Context& ctx, const std::string& storage_id, const std::vector<entity::AuthorizedObject>& objects) = 0;
  virtual Result<std::vector<entity::AuthorizedObject>> ListAuthorizedObjectByNetworkStorageId(
      const Context& ctx, const std::string& storage_id) = 0;
};

}  // namespace velk::repository
