/*
 * Builds the heartbeat regulator from configuration and keeps its cycle in step with a value
 * shared through Redis. MustHeartbeatRegulate has to succeed first, because SyncRegulateCycle uses
 * the regulator it stores in the context. The sync task adopts or seeds the shared cycle at start,
 * then loops over two deadlines, one for rereading the key and one for logging metrics. It sleeps
 * on the context's background condition variable, so a stop request can end the wait early.
 */
#include "cmd/velkserver/internal/svc/regulation.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/redis/client.h"
#include "framework/utils/time.h"

namespace velk::svc {
namespace lg = framework::logger;
using namespace std::chrono_literals;

namespace {
void Stderr(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}
// Bounds the pause between two reads of the key: a cycle of 0 gives 1 second, so the loop cannot
// spin, and 300 gives 60, so a change is still noticed within about a minute.
std::chrono::nanoseconds ClampCycle(int64_t seconds) {
  return std::chrono::seconds(std::clamp<int64_t>(seconds, 1, 60));
}
}  // namespace

std::chrono::nanoseconds MetricReportPeriod(std::chrono::nanoseconds configured) {
  return configured.count() > 0 ? configured : std::chrono::minutes(5);
}

Status MustHeartbeatRegulate(ServiceContext& ctx, std::shared_ptr<framework::redis::Client> client) {
  const auto& h = ctx.Config->HeartbeatRegulate;
  // An unrecognised algorithm name falls back to step one without an error, whereas an unknown
  // driver below is refused.
  regulator::Algorithm algo = regulator::RegulateStepOneAlgorithm;
  if (h.RegulateAlgorithm == "fast1") algo = regulator::RegulateStepFast1Algorithm;
  else if (h.RegulateAlgorithm == "fast2") algo = regulator::RegulateStepFast2Algorithm;
  std::vector<regulator::Option> opts{regulator::WithCycleTime(h.DefaultCycle),
                                      regulator::WithInitializeLimitPerSeconds(h.DefaultLimit),
                                      regulator::WithRedisKeyPrefix(h.RedisKeyPrefix),
                                      regulator::WithRoutinePool(ctx.CoroutinePool),
                                      regulator::WithLocker(ctx.Locker),
                                      regulator::WithMinLimitPerSeconds(h.MinimumLimitPerSecond),
                                      regulator::WithRegulatorAlgorithm(algo)};
  // The client is used by this driver only; the memory regulator is built without it.
  if (h.Driver == "redis") {
    auto r = regulator::NewRedisRegulator(std::move(client), opts);
    if (!r) return Fail(r.error());
    ctx.HeartbeatRegulator = *r;
    return {};
  }
  if (h.Driver == "memory") {
    ctx.HeartbeatRegulator = regulator::NewMemoryRegulator(opts);
    return {};
  }
  return Fail("unknown regulate driver: " + h.Driver);
}

std::pair<int64_t, bool> GetRegulateCycleFromRedis(framework::redis::Client& client, const std::string& key) {
  if (key.empty()) return {0, true};
  auto v = client.Get(Context::Background().WithTimeout(5s), key);
  if (!v) {
    // Only a missing key counts as not found. Other read errors report found, so the caller does
    // not try to create the key merely because Redis could not be read.
    if (v.error().Is(framework::redis::ErrNil())) return {0, false};
    return {0, true};
  }
  int64_t n = 0;
  auto r = std::from_chars(v->data(), v->data() + v->size(), n);
  // The whole text must be one positive number that fits: "30" is accepted, while "30s", "0", "-5"
  // and an overflowing number give 0.
  if (r.ec != std::errc() || r.ptr != v->data() + v->size() || n <= 0) return {0, true};
  return {n, true};
}

void PrintRegulatorMetrics(const regulator::Metrics& m, const lg::Logger& log) {
  log.Info(fmt::format("now regulator cycle {} seconds limit {} has {} history", m.CycleTime, m.LimitPerSecond,
                       m.CycleHistories.size()));
  // Logs at most the first ten history entries, though the line above reports the full count.
  size_t n = std::min<size_t>(m.CycleHistories.size(), 10);
  for (size_t i = 0; i < n; ++i) {
    const auto& h = m.CycleHistories[i];
    log.Info(fmt::format("regulator history: start_at {} total {} delays {} limit {} per seconds every second request [{}]",
                         framework::utils::Time::FromUnix(h.Timestamp).String(), h.Total, h.Delays, h.LimitPerSecond,
                         fmt::join(h.EverySeconds, " ")));
  }
}

void SyncRegulateCycle(std::shared_ptr<framework::redis::Client> client, const config::Config& cfg,
                       ServiceContext& ctx) {
  const auto& h = cfg.HeartbeatRegulate;
  // Taken from the context once; a regulator assigned to the context afterwards is not picked up
  // by this task.
  auto reg = ctx.HeartbeatRegulator;
  auto bg = ctx.background;
  lg::Logger log = lg::Default();

  auto [value, found] = GetRegulateCycleFromRedis(*client, h.RedisCycleKeyName);
  if (!found) {
    // SetNX writes only if the key is still absent, so when several servers start together just
    // one default is stored. A server that loses the race has value 0 here and reads the winner's
    // cycle at its first timer.
    auto created = client->SetNX(Context::Background().WithTimeout(5s), h.RedisCycleKeyName,
                                 std::to_string(h.DefaultCycle));
    if (created && *created)
      Stderr(fmt::format("initialize redis config key {} = {}\n", h.RedisCycleKeyName, h.DefaultCycle));
  }
  // Zero means no usable shared value, in which case the configured default stays in force.
  if (value > 0 && value != h.DefaultCycle) {
    Stderr(fmt::format("update heartbeat regulator cycle from redis change {} to {}\n", h.DefaultCycle, value));
    reg->SetCycleTime(value);
  }

  using Clock = std::chrono::steady_clock;
  auto period = MetricReportPeriod(h.MetricReportInterval);
  // Both deadlines count from 200 ms ahead: with a cycle of 30 the first reread is due after about
  // 30.2 seconds.
  auto start = Clock::now() + 200ms;
  auto next_timer = start + ClampCycle(reg->GetCycleTime());
  auto next_tick = start + period;
  std::unique_lock lk(bg->mu);
  for (;;) {
    auto due = std::min(next_timer, next_tick);
    // Sleeps until the nearer deadline and returns true only when stop is set. The flag is tested
    // before sleeping too, so a stop raised during the work below is seen on the next pass.
    if (bg->cv.wait_until(lk, due, [&] { return bg->stop; })) return;
    if (Clock::now() < due) continue;
    // The Redis and metrics calls carry 5 second timeouts; releasing the mutex keeps them from
    // blocking whoever needs it to set stop.
    lk.unlock();
    if (Clock::now() >= next_timer) {
      int64_t c = reg->GetCycleTime();
      auto [d, ok] = GetRegulateCycleFromRedis(*client, h.RedisCycleKeyName);
      (void)ok;
      // A missing key, an unreadable value and a failed read all give 0 and leave the current
      // cycle running.
      if (d > 0 && d != c) {
        log.Info(fmt::format("regulator cycle changed, sync change {} to {}", c, d));
        reg->SetCycleTime(d);
      }
      // Counted from the end of the work and from the cycle now in force, so a slow read postpones
      // the next one instead of causing a burst.
      next_timer = Clock::now() + ClampCycle(reg->GetCycleTime());
    }
    // Tested separately from the timer, since both deadlines can pass in the same round. A metrics
    // failure is only logged and the task goes on.
    if (Clock::now() >= next_tick) {
      auto m = reg->Metrics(Context::Background().WithTimeout(5s));
      if (!m) log.Error(fmt::format("regulator get metrics fail: {}", m.error().Text()));
      else PrintRegulatorMetrics(*m, log);
      next_tick = Clock::now() + period;
    }
    lk.lock();
  }
}

}  // namespace velk::svc
