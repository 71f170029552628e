// Cache Get/Set through the whole layer (cache -> connector -> client -> hiredis), the bare
// client beside it, and the connection pool alone, against the Redis named by
// VELK_TEST_REDIS_HOST/PORT. One caller, no pipelining: the same shape as
// `redis-benchmark -c 1 -P 1` (see compare.sh).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <boost/json/value.hpp>
#include <cstdlib>

#include "framework/cache/cache.h"
#include "framework/cache/write_fence.h"
#include "framework/redis/connector.h"
#include "framework/redis/node_pool.h"

namespace ca = velk::framework::cache;
namespace rd = velk::framework::redis;
using velk::Context;

namespace {

rd::Config Settings() {
  auto cfg = rd::DefaultConfig();
  const char* host = std::getenv("VELK_TEST_REDIS_HOST");
  const char* port = std::getenv("VELK_TEST_REDIS_PORT");
  cfg.Host = std::string(host ? host : "127.0.0.1") + ":" + (port ? port : "26379");
  return cfg;
}

const std::string& Prefix() {
  static const std::string p = "velkbench:" + std::to_string(getpid()) + ":";
  return p;
}

struct Fixture {
  std::shared_ptr<rd::Connector> connector = rd::NewConnector(Settings(), nullptr);
  std::shared_ptr<ca::Cache> cache = [this] {
    ca::Config c;
    c.Prefix = Prefix();
    c.Timeout = std::chrono::seconds(2);
    return ca::NewRedisCache(c, connector);
  }();
  std::shared_ptr<rd::Client> client = *connector->GetClient(Context());

  ~Fixture() {
    (void)client->Del(Context(), {Prefix() + "cache", Prefix() + "raw", Prefix() + "policy", Prefix() + "version"});
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_CacheSet(benchmark::State& state) {
  Context ctx;
  boost::json::value v("hello");
  for (auto _ : state)
    if (!F().cache->Set(ctx, "cache", v)) state.SkipWithError("set failed");
  state.SetItemsProcessed(state.iterations());
}

void BM_CacheGet(benchmark::State& state) {
  Context ctx;
  (void)F().cache->Set(ctx, "cache", boost::json::value("hello"));
  for (auto _ : state) {
    auto v = F().cache->Get(ctx, "cache");
    if (!v) state.SkipWithError("get failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}

// The stored record of the cache, about 45 bytes, written and read by the bare client.
const std::string kRecord = R"({"value":"hello","expired":1893456000000000000})";

void BM_ClientSet(benchmark::State& state) {
  Context ctx;
  for (auto _ : state)
    if (!F().client->Set(ctx, Prefix() + "raw", kRecord)) state.SkipWithError("set failed");
  state.SetItemsProcessed(state.iterations());
}

void BM_ClientGet(benchmark::State& state) {
  Context ctx;
  (void)F().client->Set(ctx, Prefix() + "raw", kRecord);
  for (auto _ : state) {
    auto v = F().client->Get(ctx, Prefix() + "raw");
    if (!v) state.SkipWithError("get failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}

// Microseconds Redis spent in EVAL and EVALSHA so far (INFO commandstats).
double ScriptMicros() {
  auto info = F().client->Do(Context(), {"INFO", "commandstats"});
  if (!info) return 0;
  std::string text(info->Str());
  double total = 0;
  for (const char* cmd : {"cmdstat_eval:", "cmdstat_evalsha:"}) {
    auto at = text.find(cmd);
    if (at == std::string::npos) continue;
    auto usec = text.find("usec=", at);
    if (usec != std::string::npos) total += std::stod(text.substr(usec + 5));
  }
  return total;
}

// The cache work of one stamped policy write: the document's fence and release, then the version
// stamp's fence, release, ticket and fill (six scripts). "redis_us" is Redis's own script time.
void BM_StampedPolicyWriteCacheWork(benchmark::State& state) {
  Context ctx;
  auto cache = F().cache;
  double before = ScriptMicros();
  for (auto _ : state) {
    for (const char* key : {"policy", "version"}) {
      auto fence = ca::WriteFence::Take(ctx, cache, nullptr, {key});  // released at the end of the block
      if (!fence) state.SkipWithError("fence failed");
    }
    auto ticket = cache->Ticket(ctx, "version");
    if (!cache->Fill(ctx, "version", ticket, boost::json::value("v"))) state.SkipWithError("fill failed");
  }
  state.counters["redis_us"] =
      benchmark::Counter(ScriptMicros() - before, benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}

// Taking an idle connection from a pool and giving it back, without a command: the pool's own
// share of every command.
void BM_PoolLease(benchmark::State& state) {
  Context ctx;
  rd::detail::DialOptions opts;
  opts.timeout = std::chrono::seconds(2);
  const std::string addr = Settings().Host;
  auto pool = std::make_shared<rd::detail::NodePool>(
      rd::detail::PoolOptions{}, [&](const Context& c) { return rd::detail::Connection::Dial(c, addr, opts); });
  for (auto _ : state) {
    auto lease = pool->Get(ctx);
    if (!lease) state.SkipWithError("no connection");
    benchmark::DoNotOptimize(lease);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_PoolLease)->UseRealTime();
BENCHMARK(BM_StampedPolicyWriteCacheWork)->UseRealTime();
BENCHMARK(BM_CacheSet)->UseRealTime();
BENCHMARK(BM_CacheGet)->UseRealTime();
BENCHMARK(BM_ClientSet)->UseRealTime();
BENCHMARK(BM_ClientGet)->UseRealTime();

BENCHMARK_MAIN();
