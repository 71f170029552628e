#pragma once
// The invalidations servers still owed when they stopped, in a table of the database they share,
// for the next start to pay (Cache::KeepDebtsIn).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "framework/cache/cache.h"

namespace velk::framework::database {
class ExtContext;
}

namespace velk::framework::cache {

inline constexpr std::string_view kDebtTable = "cache_invalidation_owed";

std::shared_ptr<DebtStore> NewDebtTable(std::shared_ptr<database::ExtContext> db);

// Which debts of a store a running process has looked at, so that each look reads only what was
// kept since the one before instead of every debt again. A debt kept may show after debts with
// higher ids (its statement committed later): an id a look skipped below the highest one it read
// is looked for again by every look for `grace` after it was first missed, also one below the
// first debt a process reads (at its start, or later). Only those ids are read again, not the
// debts read before.
class DebtLookout {
 public:
  using Clock = std::chrono::steady_clock;
  using IdRange = DebtStore::IdRange;
  // Ranges of ids a look reads again at most; more are read as one from the first to the last.
  static constexpr size_t kMaxRanges = 32;
  explicit DebtLookout(Clock::duration grace) : grace_(grace) {}

  // The next look reads the debts with an id above this, and those in Also().
  int64_t After() const { return read_to_; }
  std::vector<IdRange> Also() const;
  // A look at `now` read the debts `ids` (ascending, all above After()); `cut` when it read as
  // many as it could, so that more may follow the last one.
  void Looked(const std::vector<int64_t>& ids, bool cut, Clock::time_point now);
  // The next looks read `id` again (its debt could not be taken on now, or stays in the store
  // after it was paid).
  void Again(int64_t id);

 private:
  struct Gap {
    int64_t first = 0, last = 0;
    Clock::time_point since;  // first missed
  };
  Clock::duration grace_;
  int64_t read_to_ = 0;    // every id up to this was read, but those in gaps_
  int64_t top_ = 0;        // the highest id read so far
  std::vector<Gap> gaps_;  // ascending
};

}  // namespace velk::framework::cache
