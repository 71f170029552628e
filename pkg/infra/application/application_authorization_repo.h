#pragma once
#include <memory>

#include "pkg/repository/application/application_authorization_repository.h"

namespace velk::framework::database {
class ExtContext;
}
namespace velk::framework::cache {
class Cache;
}

namespace velk::infra {

// Registered applications in table application_authorization; the read by id is cached under
// "applicationAuth:id:<id>" for 60 s.
std::shared_ptr<repository::ApplicationAuthorizationRepository> NewApplicationAuthorizationRepo(
    std::shared_ptr<framework::database::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache);

}  // namespace velk::infra
