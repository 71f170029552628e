#pragma once
#include <memory>

#include "pkg/repository/terminal_user/terminal_user_repository.h"

namespace velk::framework::database {
class ExtContext;
}
namespace velk::framework::cache {
class Cache;
}

namespace velk::infra {

// Terminal users in table terminal_user. `cache` is held and not read.
std::shared_ptr<repository::TerminalUserRepository> NewTerminalUserRepo(
    std::shared_ptr<framework::database::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache);

}  // namespace velk::infra
