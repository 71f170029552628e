#pragma once
#include <memory>

#include "pkg/repository/runtime/terminal_runtime_repository.h"

namespace velk::framework::database {
class ExtContext;
}
namespace velk::framework::cache {
class Cache;
}

namespace velk::infra {

// Runtime samples and the hardware description in `cache`; heartbeats, online points and samples,
// alarms and login records over `ext`.
std::shared_ptr<repository::TerminalRuntimeRepository> NewTerminalRuntimeRepo(
    std::shared_ptr<framework::database::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache);

// The most samples a terminal's list keeps.
inline constexpr size_t kMaxRuntimeSamples = 500;

}  // namespace velk::infra
