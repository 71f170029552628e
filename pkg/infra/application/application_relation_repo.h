#pragma once
#include <memory>

#include "pkg/repository/application/application_relation_repository.h"

namespace velk::framework::database {
class ExtContext;
}
namespace velk::framework::cache {
class Cache;
}

namespace velk::infra {

// Grants of interfaces to applications in api_interface_application_relation. `cache` is held for
// the relation caches and not read today.
std::shared_ptr<repository::ApplicationRelationRepository> NewApplicationRelationRepo(
    std::shared_ptr<framework::database::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache);

}  // namespace velk::infra
