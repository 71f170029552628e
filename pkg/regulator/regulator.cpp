/*
 * Works out how many extra seconds a heartbeat waits once its second is over the limit, builds the
 * setters that fill Opts, and runs a periodic task on its own thread. The step functions share one
 * signature, so each can serve as the Algorithm. The loop thread and Stop share stop_, guarded by
 * mu_.
 */
#include "pkg/regulator/regulator.h"

#include <chrono>

#include "pkg/regulator/internal.h"

namespace velk::regulator {

int64_t RegulateStepOneAlgorithm(int64_t c, int64_t l, int64_t) { return c > l ? 1 : 0; }

int64_t RegulateStepFast1Algorithm(int64_t c, int64_t l, int64_t) {
  if (c <= l) return 0;
  // A limit of 0 has no quotient; any request over it waits one extra second.
  return l > 0 ? c / l : 1;
}

int64_t RegulateStepFast2Algorithm(int64_t c, int64_t l, int64_t y) {
  if (c <= l) return 0;
  int64_t half = y / 2;
  if (l <= 0 || half <= 0) return 1;
  // With l = 10 and y = 10, c = 65 gives 6 % 5 = 1; c = 50 gives 5 % 5 = 0, raised to 1 below.
  int64_t step = (c / l) % half;
  return step == 0 ? 1 : step;
}

Option WithCycleTime(int64_t s) { return [s](Opts& o) { o.cycleTimeSeconds = s; }; }
Option WithInitializeLimitPerSeconds(int64_t l) { return [l](Opts& o) { o.limitPerSeconds = l; }; }
Option WithRedisKeyPrefix(std::string p) { return [p = std::move(p)](Opts& o) { o.redisKeyPrefix = p; }; }
Option WithRoutinePool(std::shared_ptr<framework::pool::Pool> p) { return [p](Opts& o) { o.routinePool = p; }; }
Option WithLocker(std::shared_ptr<framework::distributed::Factory> l) { return [l](Opts& o) { o.locker = l; }; }
Option WithRegulatorAlgorithm(Algorithm a) { return [a](Opts& o) { o.algorithm = a; }; }
Option WithMinLimitPerSeconds(int64_t m) {
  return [m](Opts& o) {
    if (m > 0) o.minLimitPerSeconds = m;
  };
}
Option WithNowFunc(NowFunc n) { return [n](Opts& o) { o.now = n; }; }
Option WithOptimizeInterval(std::chrono::nanoseconds d) { return [d](Opts& o) { o.optimizeInterval = d; }; }

namespace detail {

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

OptimizeLoop::~OptimizeLoop() { Stop(); }

void OptimizeLoop::Start(std::chrono::nanoseconds interval, std::function<void()> run) {
  thread_ = std::thread([this, interval, run = std::move(run)] {
    std::unique_lock lk(mu_);
    while (!stop_) {
      // Returns false when the interval elapses, so the first run comes one interval after Start;
      // true means stop_ was set.
      if (cv_.wait_for(lk, interval, [this] { return stop_; })) break;
      // Released during run so that Stop can set stop_ meanwhile; the loop sees it afterwards.
      lk.unlock();
      run();
      lk.lock();
    }
  });
}

void OptimizeLoop::Stop() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // A thread cannot join itself, so a Stop called from within run skips the join.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace detail
}  // namespace velk::regulator
