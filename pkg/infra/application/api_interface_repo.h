#pragma once
#include <memory>

#include "pkg/repository/application/api_interface_repository.h"

namespace velk::framework::database {
class ExtContext;
}
namespace velk::framework::cache {
class Cache;
}

namespace velk::infra {

// Interfaces in api_interface and groups in api_interface_group, over `ext` (the pool, or a
// transaction in a copy from UseTransaction) and the shared cache.
std::shared_ptr<repository::ApiInterfaceRepository> NewApiInterfaceRepo(
    std::shared_ptr<framework::database::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache);

}  // namespace velk::infra
