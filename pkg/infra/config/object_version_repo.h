#pragma once
#include <memory>

#include "pkg/repository/config/object_version_repository.h"

namespace velk::framework::database {
class ExtContext;
}
namespace velk::framework::cache {
class Cache;
}

namespace velk::infra {

// The versions in table object_version, each cached for an hour under "objectVersion:id:<id>".
std::shared_ptr<repository::ObjectVersionRepository> NewObjectVersionRepo(
    std::shared_ptr<framework::database::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache);

}  // namespace velk::infra
