#pragma once
#include <cstdint>

namespace velk::framework::redis {

// Counters of a client's connection pools, summed over its nodes.
struct PoolStats {
  uint64_t hits = 0;      // an idle connection was reused
  uint64_t misses = 0;    // a connection was dialled
  uint64_t timeouts = 0;  // no connection became free in time
  uint64_t total = 0;     // open connections
  uint64_t idle = 0;
};

}  // namespace velk::framework::redis
