#pragma once
#include <memory>
#include <vector>

#include "pkg/repository/runtime/terminal_runtime_repository.h"

namespace velk::framework::database {
class ExtContext;
}
namespace velk::framework::cache {
class Cache;
}

namespace velk::infra {

// The repository object: its interface and what it offers beside it.
class TerminalRuntimeRepository : public repository::TerminalRuntimeRepository {
 public:
  // Stores the alarms in one statement; neither their ids nor their terminal ids are written. A
  // failure is the driver's error, without a program code.
  virtual Status BatchCreateAlarm(const Context& ctx, const std::vector<entity::TerminalAlarm>& alarms) = 0;
};

// Runtime samples and the hardware description in `cache`; heartbeats, online points and samples,
// alarms and login records over `ext`.
std::shared_ptr<TerminalRuntimeRepository> NewTerminalRuntimeRepo(
    std::shared_ptr<framework::database::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache);

// The most samples a terminal's list keeps.
inline constexpr size_t kMaxRuntimeSamples = 500;

}  // namespace velk::infra
