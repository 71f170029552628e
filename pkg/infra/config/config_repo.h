#pragma once
#include <memory>

#include "pkg/repository/config/config_repository.h"

namespace velk::framework::database {
class ExtContext;
}
namespace velk::framework::cache {
class Cache;
}

namespace velk::infra {

// The policy documents in table velk_config, read through `cache`. `local_user_status` is the
// configured default of local-user enablement ("application.local_user_enable").
std::shared_ptr<repository::ConfigRepository> NewConfigRepo(std::shared_ptr<framework::database::ExtContext> ext,
                                                            std::shared_ptr<framework::cache::Cache> cache,
                                                            bool local_user_status);

}  // namespace velk::infra
