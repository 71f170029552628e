// The looks at the table of owed invalidations, against a table kept in memory whose rows commit
// in any order: every row is taken on, and none is read twice unless the server asked for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "framework/cache/debt_table.h"

namespace ca = velk::framework::cache;
using namespace std::chrono_literals;

namespace {

// What a look reads: the committed rows above `after` or in `also`, by id, `limit` at most.
std::vector<int64_t> Read(const std::set<int64_t>& committed, int64_t after, const std::vector<ca::DebtStore::IdRange>& also,
                          size_t limit) {
  std::vector<int64_t> out;
  for (int64_t id : committed) {
    const bool in = id > after || std::any_of(also.begin(), also.end(), [&](const auto& r) {
                      return id >= r.first && id <= r.last;
                    });
    if (!in) continue;
    out.push_back(id);
    if (out.size() == limit) break;
  }
  return out;
}

}  // namespace

TEST(DebtLookout, TakesOnEveryRowWhateverOrderTheyCommitInAndReadsNoneTwice) {
  constexpr auto kGrace = 30s;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    ca::DebtLookout lookout(kGrace);
    // Rows removed before the server started (ids below the first it may see), and rows whose
    // statement is still running, by the second it commits.
    int64_t next_id = pick(1, 1000);
    std::multimap<int, int64_t> pending;
    std::set<int64_t> committed, taken;
    std::map<int64_t, int> reads, asked_again;
    const auto start = ca::DebtLookout::Clock::time_point{} + 1h;
    const int seconds = pick(5, 60);
    for (int s = 0; s < seconds + 10; ++s) {
      if (s < seconds) {
        // New statements; each commits within a few seconds, well inside the grace.
        for (int n = pick(0, 4); n > 0; --n) pending.emplace(s + pick(0, 3), next_id++);
      }
      for (auto it = pending.begin(); it != pending.end() && it->first <= s;) {
        committed.insert(it->second);
        it = pending.erase(it);
      }
      const size_t limit = static_cast<size_t>(pick(1, 6));
      const auto ids = Read(committed, lookout.After(), lookout.Also(), limit);
      lookout.Looked(ids, ids.size() >= limit, start + std::chrono::seconds(s));
      for (int64_t id : ids) {
        ++reads[id];
        taken.insert(id);
      }
      // Now and then a row cannot be taken on now: it is read again by a later look.
      if (!ids.empty() && pick(0, 9) == 0) {
        const int64_t id = ids[static_cast<size_t>(pick(0, static_cast<int>(ids.size()) - 1))];
        lookout.Again(id);
        ++asked_again[id];
      }
    }
    // Looks go on until they read nothing new.
    for (int s = seconds + 10; s < seconds + 200; ++s) {
      const auto ids = Read(committed, lookout.After(), lookout.Also(), 6);
      lookout.Looked(ids, ids.size() >= 6, start + std::chrono::seconds(s));
      for (int64_t id : ids) {
        ++reads[id];
        taken.insert(id);
      }
    }
    EXPECT_EQ(taken, committed) << "every committed row is taken on";
    for (const auto& [id, n] : reads) {
      // A row asked for again may be read once more for each time it was asked, and rows above
      // it with it: each at most as often as rows were asked for again.
      size_t again = 0;
      for (const auto& [a, k] : asked_again)
        if (a <= id) again += static_cast<size_t>(k);
      EXPECT_LE(static_cast<size_t>(n), 1 + again) << "row " << id << " read again";
    }
  }
}
