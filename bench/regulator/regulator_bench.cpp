// Next() throughput of both regulator variants under concurrent callers.
//   VELK_TEST_REDIS_HOST / VELK_TEST_REDIS_PORT name the Redis server (default 127.0.0.1:26379).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "framework/distributed/lock.h"
#include "framework/redis/client.h"
#include "framework/redis/connector.h"
#include "framework/singleflight/singleflight.h"
#include "pkg/regulator/regulator.h"

namespace rg = velk::regulator;
namespace redis = velk::framework::redis;

namespace {
redis::Config RedisSettings() {
  redis::Config c = redis::DefaultConfig();
  const char* h = std::getenv("VELK_TEST_REDIS_HOST");
  const char* p = std::getenv("VELK_TEST_REDIS_PORT");
  c.Host = std::string(h ? h : "127.0.0.1") + ":" + (p ? p : "26379");
  // Above the eight threads of the largest run below.
  c.PoolSize = 16;
  return c;
}

// The static is built once, even when several threads arrive together, so all callers contend for
// one regulator, whose state carries over from one run to the next.
std::shared_ptr<rg::Regulator> Memory() {
  static auto r = rg::NewMemoryRegulator({rg::WithCycleTime(30), rg::WithInitializeLimitPerSeconds(1000000)});
  return r;
}

// Built on first use, so a run filtered to the memory benchmark sets up no Redis client. The
// locker goes through a connector of its own, made from the same settings as the client.
std::shared_ptr<rg::Regulator> Redis() {
  static std::shared_ptr<rg::Regulator> r = [] {
    auto cfg = RedisSettings();
    auto client = redis::Client::New(cfg);
    auto connector = redis::NewConnector(cfg, velk::framework::singleflight::NewSingleFlightFactory());
    auto locker = velk::framework::distributed::NewRedisLockerFactory(std::nullopt, connector);
    return *rg::NewRedisRegulator(client, {rg::WithCycleTime(30), rg::WithInitializeLimitPerSeconds(1000000),
                                           rg::WithRedisKeyPrefix("velkbench:"), rg::WithLocker(locker)});
  }();
  return r;
}
}  // namespace

static void BM_MemoryNext(benchmark::State& state) {
  auto r = Memory();
  for (auto _ : state) benchmark::DoNotOptimize(r->Next());
}
BENCHMARK(BM_MemoryNext)->Threads(1)->Threads(8)->UseRealTime();

static void BM_RedisNext(benchmark::State& state) {
  auto r = Redis();
  for (auto _ : state) benchmark::DoNotOptimize(r->Next());
}
// Real time counts the waits for Redis, which the CPU time of the calling threads would leave out.
BENCHMARK(BM_RedisNext)->Threads(1)->Threads(8)->UseRealTime();

BENCHMARK_MAIN();
