#pragma once
#include <memory>

#include "pkg/repository/terminal/terminal_exit_domain_token_repository.h"

namespace velk::framework::database {
class ExtContext;
}
namespace velk::framework::cache {
class Cache;
}

namespace velk::infra {

// Tokens in table terminal_exitdomain_token. The cache holds only a ten-minute marker that a
// device has no token, so repeated lookups of such a device skip the table.
std::shared_ptr<repository::TerminalExitDomainTokenRepo> NewTokenRepo(
    std::shared_ptr<framework::database::ExtContext> db, std::shared_ptr<framework::cache::Cache> cache);

}  // namespace velk::infra
