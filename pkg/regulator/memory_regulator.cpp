/*
 * Counts requests in process memory, by cycle and by second, and answers Next with the cycle
 * length plus the step the configured algorithm gives. A loop thread runs OptimizeLimit at an
 * interval, which derives the limit from the average rate of finished cycles and drops old
 * counters. map_mu_ guards counters_ and history_mu_ guards history_, while counts, cycle length
 * and limit are atomics, so Next takes the exclusive lock only when its cycle has no counter yet.
 */
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <shared_mutex>
#include <unordered_map>

#include "pkg/regulator/internal.h"
#include "pkg/regulator/regulator.h"

namespace velk::regulator {
namespace {

// everySeconds gets its y slots at construction and keeps that size, as atomics cannot be moved. A
// counter therefore serves one cycle length only.
struct CycleCounter {
  explicit CycleCounter(int64_t y, int64_t start) : everySeconds(static_cast<size_t>(y)), startTimestamp(start) {}
  std::atomic<int64_t> total{0};
  std::atomic<int64_t> delay{0};
  std::vector<std::atomic<int64_t>> everySeconds;
  std::atomic<int64_t> limitPerSeconds{0};
  int64_t startTimestamp;
};

class MemoryRegulator final : public Regulator {
 public:
  explicit MemoryRegulator(Opts o) : o_(std::move(o)) {
    cycle_.store(o_.cycleTimeSeconds);
    limit_.store(o_.limitPerSeconds);
    if (!o_.algorithm) o_.algorithm = RegulateStepOneAlgorithm;
    // OptimizeLimit needs three finished cycles, so a shorter history could not change the limit
    // and is replaced by 20.
    if (o_.keepHistoryCount < 3) o_.keepHistoryCount = 20;
    if (o_.minLimitPerSeconds < 0) o_.minLimitPerSeconds = 1;
    if (!o_.now) o_.now = detail::UnixNow;
    // Started last, because the loop's thread reads the settings completed above.
    loop_.Start(o_.optimizeInterval, [this] { OptimizeLimit(); });
  }
  ~MemoryRegulator() override { Close(); }

  int64_t GetCycleTime() const override { return cycle_.load(); }
  int64_t GetLimitPerSecond() const override { return limit_.load(); }
  void SetCycleTime(int64_t s) override {
    if (s >= 1) cycle_.store(s);
  }

  // With cycle length 60 at time 125 the cycle index is 2, the key "60-2", the start 120 and the
  // slot 5. The length is part of the key, so a changed cycle time counts in separate counters.
  int64_t Next() override {
    int64_t now = o_.now();
    int64_t l = limit_.load();
    int64_t y = std::max<int64_t>(cycle_.load(), 1);
    std::string key = fmt::format("{}-{}", y, now / y);
    std::shared_ptr<CycleCounter> c = LoadOrStore(key, y, y * (now / y));
    c->total.fetch_add(1);
    int64_t zero = 0;
    // Records the limit in force early in the cycle: the exchange succeeds only while the field is
    // still 0.
    c->limitPerSeconds.compare_exchange_strong(zero, l);
    int64_t count = c->everySeconds[static_cast<size_t>(now % y)].fetch_add(1) + 1;
    int64_t step = o_.algorithm(count, l, y);
    if (step == 0) return y;
    c->delay.fetch_add(1);
    return y + step;
  }

  Result<regulator::Metrics> Metrics(const Context& ctx) override {
    regulator::Metrics m;
    m.LimitPerSecond = limit_.load();
    m.CycleTime = cycle_.load();
    std::string prefix = std::to_string(m.CycleTime) + "-";
    std::shared_lock lk(map_mu_);
    for (const auto& [key, c] : counters_) {
      // A done context cuts the list short, and the result is still a success.
      if (ctx.Done()) break;
      if (!key.starts_with(prefix)) continue;
      Metric one;
      one.Timestamp = c->startTimestamp;
      one.Total = c->total.load();
      one.Delays = c->delay.load();
      one.LimitPerSecond = c->limitPerSeconds.load();
      for (const auto& s : c->everySeconds) one.EverySeconds.push_back(s.load());
      m.CycleHistories.push_back(std::move(one));
    }
    // The map has no order, so the cycles are sorted oldest first.
    std::sort(m.CycleHistories.begin(), m.CycleHistories.end(),
              [](const Metric& a, const Metric& b) { return a.Timestamp < b.Timestamp; });
    return m;
  }

  Result<std::vector<LimitOptimizeRecord>> LimitHistory(const Context&, int64_t) override {
    std::shared_lock lk(history_mu_);
    return history_;
  }

  void Close() override {
    if (closed_.exchange(true)) return;
    loop_.Stop();
  }

  void OptimizeLimit() override {
    int64_t now = o_.now();
    int64_t y = std::max<int64_t>(cycle_.load(), 1);
    int64_t cur = now / y;
    int64_t sum = 0, cycles = 0;
    std::optional<int64_t> oldest;
    std::vector<std::string> expired;
    {
      std::shared_lock lk(map_mu_);
      std::string prefix = std::to_string(y) + "-";
      for (const auto& [key, c] : counters_) {
        if (!key.starts_with(prefix)) {
          expired.push_back(key);
          continue;
        }
        int64_t i = std::stoll(key.substr(prefix.size()));
        // With keepHistoryCount 20 and current index 100, index 79 expires and 80 is kept. The
        // current cycle stays out of the sum because it is still filling.
        if (i < cur - o_.keepHistoryCount) {
          expired.push_back(key);
        } else if (i != cur) {
          sum += c->total.load();
          ++cycles;
          if (!oldest || i < *oldest) oldest = i;
        }
      }
    }
    if (!expired.empty()) {
      detail::Stderr(fmt::format("memory regulator optimize will clean {} expired history\n", expired.size()));
      // The walk above holds only the shared lock, and erasing needs the exclusive one. A Next
      // that still uses an erased counter keeps it alive through its shared_ptr.
      std::unique_lock lk(map_mu_);
      for (const auto& k : expired) counters_.erase(k);
    }
    if (cycles < 3) return;
    // Cycles without requests have no counter but do count in the span. With y 10, current index
    // 100 and a sum of 150 from cycles 95, 98 and 99, the average is 150 / (10 * 5) = 3.
    double avg = static_cast<double>(sum) / static_cast<double>(y * (cur - *oldest));
    int64_t next = std::max<int64_t>(o_.minLimitPerSeconds, static_cast<int64_t>(std::ceil(avg)));
    int64_t old = limit_.load();
    if (next == old) return;
    detail::Stderr(fmt::format("optimize {} cycle has {} request, and limit change {} => {}\n", cur - *oldest, sum,
                               old, next));
    limit_.store(next);
    std::unique_lock lk(history_mu_);
    history_.push_back({now, old, next});
  }

 private:
  std::shared_ptr<CycleCounter> LoadOrStore(const std::string& key, int64_t y, int64_t start) {
    {
      std::shared_lock lk(map_mu_);
      auto it = counters_.find(key);
      if (it != counters_.end()) return it->second;
    }
    std::unique_lock lk(map_mu_);
    // Another thread may have added the key between the two locks; try_emplace then finds that
    // counter and no second one is built.
    auto [it, inserted] = counters_.try_emplace(key, nullptr);
    if (inserted) it->second = std::make_shared<CycleCounter>(y, start);
    return it->second;
  }

  Opts o_;
  std::atomic<int64_t> cycle_{0};
  std::atomic<int64_t> limit_{0};
  std::atomic<bool> closed_{false};
  std::shared_mutex map_mu_;
  std::unordered_map<std::string, std::shared_ptr<CycleCounter>> counters_;
  std::shared_mutex history_mu_;
  std::vector<LimitOptimizeRecord> history_;
  // Declared last and so destroyed first, before the members its thread uses.
  detail::OptimizeLoop loop_;
};

}  // namespace

std::shared_ptr<Regulator> NewMemoryRegulator(const std::vector<Option>& opts) {
  Opts o;
  for (const auto& f : opts)
    if (f) f(o);
  return std::make_shared<MemoryRegulator>(std::move(o));
}

}  // namespace velk::regulator
