#pragma once
#include <memory>

#include "pkg/repository/peripheral/peripheral_repository.h"

namespace velk::framework::database {
class ExtContext;
}
namespace velk::framework::cache {
class Cache;
}

namespace velk::infra {

// The peripheral catalogue in the tables terminal_peripheral, terminal_peripheral_group and
// terminal_peripherals_group_relations. `ext` is the pool (or an open transaction); `cache` is
// held and not read.
std::shared_ptr<repository::TerminalPeripheralRepository> NewTerminalPeripheralRepo(
    std::shared_ptr<framework::database::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache);

}  // namespace velk::infra
