#pragma once
#include <memory>

#include "pkg/repository/software/software_repository.h"

namespace velk::framework::database {
class ExtContext;
}
namespace velk::framework::cache {
class Cache;
}

namespace velk::infra {

// The software index in table software_app_index. `cache` is held for the record operations
// still to come and not read today.
std::shared_ptr<repository::SoftwareManagementRepository> NewSoftwareRepo(
    std::shared_ptr<framework::database::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache);

}  // namespace velk::infra
