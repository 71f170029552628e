#pragma once
#include <memory>

#include "pkg/repository/storage/network_storage_repository.h"

namespace velk::framework::database {
class ExtContext;
}
namespace velk::framework::cache {
class Cache;
}

namespace velk::infra {

// Storages in table network_storage, their authorized objects in network_storage_relation.
// `ext` is the pool or an open transaction; `cache` is held but not read.
std::shared_ptr<repository::NetworkStorageManagementRepository> NewNetworkStorageRepo(
    std::shared_ptr<framework::database::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache);

}  // namespace velk::infra
