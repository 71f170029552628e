// Costs of the background-scheduling building blocks: handing a task to the pool, arming a
// time-wheel wait, a task-scheduler round trip and publishing on the event bus.
#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <latch>

#include "framework/logger/logger.h"
#include "framework/pool/map_reduce.h"
#include "framework/pool/pool.h"
#include "framework/subscribe/subscribe.h"
#include "framework/tasking/tasking.h"
#include "framework/timewheel/timewheel.h"

namespace pl = velk::framework::pool;
namespace tw = velk::framework::timewheel;
namespace tk = velk::framework::tasking;
namespace sb = velk::framework::subscribe;
namespace lg = velk::framework::logger;

namespace {

void QuietLogs() {
  static bool done = [] {
    lg::SetDefault(lg::Logger(std::make_shared<lg::MemorySink>(), lg::Level::Error));
    return true;
  }();
  (void)done;
}

// Submit and wait for the task to have run: the hand-off to a warm worker.
void BM_PoolSubmitAndRun(benchmark::State& state) {
  auto p = *pl::NewCoroutinePool();
  for (auto _ : state) {
    std::promise<void> ran;
    (void)p->Submit([&] { ran.set_value(); });
    ran.get_future().wait();
  }
}
BENCHMARK(BM_PoolSubmitAndRun);

// Three parallel lookups joined, as the terminal-details list does.
void BM_MapReduceThree(benchmark::State& state) {
  auto p = *pl::NewCoroutinePool();
  std::vector<pl::TaskWithResult<int>> tasks(3, [](const velk::Context&) { return pl::Outcome<int>(1); });
  for (auto _ : state) benchmark::DoNotOptimize(pl::MapReduceWithResult<int>(velk::Context(), *p, tasks));
}
BENCHMARK(BM_MapReduceThree);

// Arming one wait in a slot spread over the horizon.
void BM_TimeWheelAfter(benchmark::State& state) {
  auto ticker = std::make_shared<tw::ManualTicker>();
  auto w = tw::NewMemoryTimeWheel({tw::WithManualTicker(ticker)});
  int64_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w->After(std::chrono::milliseconds(10 + (i++ % 2'000'000) * 10)));
  }
}
BENCHMARK(BM_TimeWheelAfter);

// Send and wait for the answer through router and worker.
void BM_TaskSchedulerSendAndWait(benchmark::State& state) {
  QuietLogs();
  tk::Config cfg;
  cfg.Worker.Count = static_cast<int>(state.range(0));
  auto s = *tk::NewScheduler<int, int>(&cfg, [](const int& r) -> velk::Result<int> { return r; });
  for (auto _ : state) benchmark::DoNotOptimize(s->SendAndWait({}, 1, std::chrono::seconds(5)));
  s->Close();
}
BENCHMARK(BM_TaskSchedulerSendAndWait)->Arg(1)->Arg(5);

enum class Kind : int { A = 0, Count };
struct Ev final : sb::Action<Kind> {
  Kind Type() const override { return Kind::A; }
};

// Publishing a batch of events and waiting until every one was handled.
void BM_EventBusPublish(benchmark::State& state) {
  QuietLogs();
  sb::SubscriberConfig cfg{1, 0, std::chrono::nanoseconds(0), false};
  auto bus = *sb::NewEventSubscriber<Kind>(&cfg);
  std::atomic<int64_t> handled{0};
  (void)bus->Subscribe(Kind::A, [&](const sb::ActionPtr<Kind>&) -> velk::Status {
    ++handled;
    return {};
  });
  auto ev = std::make_shared<Ev>();
  const int batch = 1000;
  int64_t want = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) (void)bus->Publish(ev);
    want += batch;
    while (handled.load() < want) std::this_thread::yield();
  }
  state.SetItemsProcessed(want);
  bus->Close();
}
BENCHMARK(BM_EventBusPublish);

}  // namespace

BENCHMARK_MAIN();
