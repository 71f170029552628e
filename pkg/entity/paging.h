#pragma once
#include <cstdint>

namespace velk::entity {

// The row window of a list operation; an absent Paging and a Limit of 0 mean what the applying
// component decides.
struct Paging {
  uint64_t Offset = 0;
  uint64_t Limit = 0;
};

// A time window in the unit of the records it filters (14-digit stamps for runtime samples).
struct TimePeriodOption {
  uint64_t Begin = 0;
  uint64_t End = 0;
};

}  // namespace velk::entity
