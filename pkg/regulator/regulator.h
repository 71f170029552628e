#pragma once
// The heartbeat regulator: tells each terminal how many seconds to wait before its next
// heartbeat, spreading heartbeats so that no second of a cycle carries more than the allowed
// rate, and re-estimates that rate every 300 s from the past cycles. A memory variant counts in
// the process; the Redis variant shares counters, limit and history between servers.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"

namespace velk::framework::pool {
class Pool;
}
namespace velk::framework::distributed {
class Factory;
}
namespace velk::framework::redis {
class Client;
}

namespace velk::regulator {

// (requests counted in the current second, limit per second, cycle seconds) -> extra seconds.
using Algorithm = std::function<int64_t(int64_t c, int64_t l, int64_t y)>;

// 1 extra second whenever the second is over the limit ("one", the default).
int64_t RegulateStepOneAlgorithm(int64_t c, int64_t l, int64_t y);
// c / l extra seconds ("fast1").
int64_t RegulateStepFast1Algorithm(int64_t c, int64_t l, int64_t y);
// (c / l) mod (y / 2), at least 1 ("fast2").
int64_t RegulateStepFast2Algorithm(int64_t c, int64_t l, int64_t y);

struct Metric {
  int64_t Timestamp = 0;
  int64_t Total = 0;
  int64_t Delays = 0;
  std::vector<int64_t> EverySeconds;
  int64_t LimitPerSecond = 0;
};

struct Metrics {
  int64_t LimitPerSecond = 0;
  int64_t CycleTime = 0;
  std::vector<Metric> CycleHistories;
};

struct LimitOptimizeRecord {
  int64_t Timestamp = 0;
  int64_t Before = 0;
  int64_t After = 0;
};

class Regulator {
 public:
  virtual ~Regulator() = default;
  virtual int64_t GetCycleTime() const = 0;
  virtual int64_t GetLimitPerSecond() const = 0;
  virtual Result<std::vector<LimitOptimizeRecord>> LimitHistory(const Context& ctx, int64_t count) = 0;
  virtual Result<regulator::Metrics> Metrics(const Context& ctx) = 0;
  virtual int64_t Next() = 0;
  virtual void SetCycleTime(int64_t seconds) = 0;
  virtual void Close() = 0;
  // Runs one re-estimation of the limit now (the background loop does so every 300 s).
  virtual void OptimizeLimit() = 0;
};

// Unix seconds; replaceable so that tests control which second and cycle a request falls in.
using NowFunc = std::function<int64_t()>;

struct Opts {
  int64_t cycleTimeSeconds = 0;
  int64_t limitPerSeconds = 0;
  std::string redisKeyPrefix;
  std::shared_ptr<framework::pool::Pool> routinePool;
  std::shared_ptr<framework::distributed::Factory> locker;
  Algorithm algorithm;
  int64_t keepHistoryCount = 0;
  int64_t minLimitPerSeconds = 0;
  NowFunc now;
  std::chrono::nanoseconds optimizeInterval = std::chrono::seconds(300);
};
using Option = std::function<void(Opts&)>;

Option WithCycleTime(int64_t seconds);
Option WithInitializeLimitPerSeconds(int64_t limit);
Option WithRedisKeyPrefix(std::string prefix);
Option WithRoutinePool(std::shared_ptr<framework::pool::Pool> pool);
Option WithLocker(std::shared_ptr<framework::distributed::Factory> locker);
Option WithRegulatorAlgorithm(Algorithm a);
// Sets the minimum only when above 0.
Option WithMinLimitPerSeconds(int64_t min);
// Test hooks: the clock and the re-estimation period.
Option WithNowFunc(NowFunc now);
Option WithOptimizeInterval(std::chrono::nanoseconds d);

std::shared_ptr<Regulator> NewMemoryRegulator(const std::vector<Option>& opts);
// Fails with "need init locker" when no lock factory is given.
Result<std::shared_ptr<Regulator>> NewRedisRegulator(std::shared_ptr<framework::redis::Client> client,
                                                     const std::vector<Option>& opts);

}  // namespace velk::regulator
