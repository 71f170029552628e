#pragma once
// Which Redis instance (its run_id) each Redis place last was, in a table of the database the
// servers share, so that any server's next start knows a Redis that came back from older data, and
// the servers sharing a Redis remove a new instance's restored entries once between them
// (Cache::KeepInstancesIn).
#include <memory>
#include <string_view>

#include "framework/cache/cache.h"

namespace velk::framework::database {
class ExtContext;
}

namespace velk::framework::cache {

inline constexpr std::string_view kInstanceTable = "cache_redis_instance";

std::shared_ptr<InstanceStore> NewInstanceTable(std::shared_ptr<database::ExtContext> db);

}  // namespace velk::framework::cache
