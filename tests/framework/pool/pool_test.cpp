/*
 * Drives a task pool from outside, first through direct submissions and then through a map-reduce
 * call that runs a list of tasks on it. The direct tests hold workers at a shared gate, so that
 * capacity, waiting submitters, release and thread retirement can be observed while the pool is
 * known to be busy. Conditions reached on other threads are polled with a time limit, not assumed
 * after a fixed sleep. The map-reduce tests check that values and errors stay at their task's
 * position, whichever thread ran it and however it ended. The fixture sends log lines to memory,
 * which lets a test check whether a crash was reported.
 */
#include "framework/pool/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include "framework/logger/logger.h"
#include "framework/pool/map_reduce.h"
#include "framework/utils/callstack.h"
#include "tests/framework/pool/test_support.h"

using namespace std::chrono_literals;
namespace pl = velk::framework::pool;
namespace lg = velk::framework::logger;
using velk::Error;
using velk::testing::Eventually;
using velk::testing::ThreadCount;

namespace {

class PoolTest : public velk::testing::LogCapture {
 protected:
  // A capacity of 0 or less is passed on unchanged, and the pool comes back already unwrapped, so
  // tests that expect construction to fail call NewCoroutinePool themselves.
  std::shared_ptr<pl::Pool> Make(int64_t cap, pl::WorkerOptions opts = {}) {
    pl::PoolConfig cfg;
    cfg.Capacity = cap;
    auto p = pl::NewCoroutinePool(&cfg, opts);
    EXPECT_TRUE(p.has_value());
    return *p;
  }
};

// Tasks block on a gate until the test opens it. Copies share one gate, so a task that is
// still leaving after the test has ended holds nothing of the test's stack.
struct Gate {
  // Must stay declared before f: members are initialised in declaration order, and f takes its
  // future from this promise.
  std::shared_ptr<std::promise<void>> p = std::make_shared<std::promise<void>>();
  std::shared_future<void> f = p->get_future().share();
  // May be called once per gate, counting its copies, because a second set_value on the same
  // promise throws std::future_error.
  void Open() const { p->set_value(); }
  void Wait() const { f.wait(); }
};

}  // namespace

TEST_F(PoolTest, DefaultsWithoutSettings) {
  auto p = pl::NewCoroutinePool();
  ASSERT_TRUE(p.has_value());
  // The limit, the stored setting and the free count must agree on 100000, since nothing has been
  // submitted yet.
  EXPECT_EQ((*p)->Cap(), 100000);
  EXPECT_EQ((*p)->Config().Capacity, 100000);
  EXPECT_FALSE((*p)->Config().PreAllocMemory);
  EXPECT_EQ((*p)->Free(), 100000);
  EXPECT_EQ((*p)->Running(), 0);
  EXPECT_EQ((*p)->Waiting(), 0);
}

// Zero is refused here together with -1, although without preallocation a capacity of 0 gives a
// working pool.
TEST_F(PoolTest, PreAllocationNeedsAPositiveCapacity) {
  for (int64_t cap : {0, -1}) {
    pl::PoolConfig cfg{cap, true, {}};
    auto p = pl::NewCoroutinePool(&cfg);
    ASSERT_FALSE(p.has_value()) << cap;
    EXPECT_EQ(p.error().Text(), "can not set up a negative capacity under PreAlloc mode");
  }
  pl::PoolConfig ok{16, true, {}};
  EXPECT_TRUE(pl::NewCoroutinePool(&ok).has_value());
}

// With no limit there is no remaining count to give, so Free answers -1 even while three tasks are
// running. A caller must not read that as a full pool.
TEST_F(PoolTest, UnboundedCapacityReportsFreeAsMinusOne) {
  auto p = Make(0);
  Gate g;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(p->Submit([g] { g.Wait(); }).has_value());
  EXPECT_TRUE(Eventually([&] { return p->Running() == 3; }));
  EXPECT_EQ(p->Free(), -1);
  g.Open();
}

TEST_F(PoolTest, SubmitWaitsAtCapacityAndCountsTheWaiter) {
  auto p = Make(2);
  Gate g;
  std::atomic<int> done{0};
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(p->Submit([&, g] {
                   g.Wait();
                   ++done;
                 }).has_value());
  // The third Submit blocks at capacity 2, so it needs its own thread. Called here directly, it
  // would keep the test from ever reaching the line that opens the gate.
  auto third = std::async(std::launch::async, [&] { return p->Submit([&] { ++done; }); });
  ASSERT_TRUE(Eventually([&] { return p->Waiting() == 1; }));
  EXPECT_EQ(p->Running(), 2);
  EXPECT_EQ(p->Free(), 0);
  EXPECT_EQ(done.load(), 0);
  g.Open();
  EXPECT_TRUE(third.get().has_value());
  // A successful Submit says that the task was accepted, not that it has finished, so the count of
  // 3 has to be polled for.
  EXPECT_TRUE(Eventually([&] { return done.load() == 3; }));
  EXPECT_EQ(p->Waiting(), 0);
}

// The only place is held for the whole test, so the second submitter can be woken by the release
// alone and not by a place falling free. The gate opens last for that reason.
TEST_F(PoolTest, ReleaseRefusesLaterAndWaitingSubmits) {
  auto p = Make(1);
  Gate g;
  ASSERT_TRUE(p->Submit([g] { g.Wait(); }).has_value());
  auto waiting = std::async(std::launch::async, [&] { return p->Submit([] {}); });
  // Release must come after the submitter is known to be waiting; otherwise the call could arrive
  // late and test the same path as the later Submit.
  ASSERT_TRUE(Eventually([&] { return p->Waiting() == 1; }));
  p->Release();
  auto w = waiting.get();
  ASSERT_FALSE(w.has_value());
  EXPECT_TRUE(w.error().Is(pl::ErrPoolClosed()));
  auto later = p->Submit([] {});
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().Text(), "this pool has been closed");
  g.Open();
}

// With a capacity of 1 the second task can run only if the crash gave its place back, so receiving
// 7 proves that the pool's accounting survived the exception.
TEST_F(PoolTest, CrashingTaskIsReportedAndThePoolKeepsServing) {
  auto p = Make(1);
  ASSERT_TRUE(p->Submit([] { throw std::runtime_error("boom"); }).has_value());
  std::promise<int> after;
  ASSERT_TRUE(p->Submit([&] { after.set_value(7); }).has_value());
  EXPECT_EQ(after.get_future().get(), 7);
  // The report may be written after the second task has already delivered its value, so the first
  // line is awaited before the exact count of one is checked.
  ASSERT_TRUE(Eventually([&] { return !sink_->Lines().empty(); }));
  auto lines = sink_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"level\":\"ERROR\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"msg\":\"in coroutine ["), std::string::npos) << lines[0];
  // The backslashes are doubled because the line is JSON: its line breaks and tabs appear as the
  // two-character escapes.
  EXPECT_NE(lines[0].find("] found panic:\\n\\tboom\\ncallstack:\\n"), std::string::npos) << lines[0];
}

// Both numbers are read inside the tasks, as the identity belongs to the running task and not to
// the thread that submits it.
TEST_F(PoolTest, EachTaskRunsUnderItsOwnNumber) {
  auto p = Make(4);
  std::promise<uint64_t> a, b;
  ASSERT_TRUE(p->Submit([&] { a.set_value(velk::framework::utils::GetCoroutineId().first); }).has_value());
  ASSERT_TRUE(p->Submit([&] { b.set_value(velk::framework::utils::GetCoroutineId().first); }).has_value());
  EXPECT_NE(a.get_future().get(), b.get_future().get());
}

TEST_F(PoolTest, IdleWorkersRetireSoTheThreadCountFallsBack) {
  // Taken before the pool exists, so that threads the process already had are not counted against
  // the pool later.
  const int base = ThreadCount();
  auto p = Make(100000, pl::WorkerOptions{30ms});
  Gate g;
  // Once the latch reaches zero, all 16 tasks have started and none can leave before the gate
  // opens, so 16 workers exist at the same moment.
  std::latch started(16);
  for (int i = 0; i < 16; ++i)
    ASSERT_TRUE(p->Submit([&started, g] {
                   started.count_down();
                   g.Wait();
                 }).has_value());
  started.wait();
  EXPECT_GE(ThreadCount(), 17);  // the 16 busy workers and the main thread
  g.Open();
  // Running falling to 0 is not enough, as an idle worker still owns a thread. The process count
  // must also drop to within one of the starting value.
  EXPECT_TRUE(Eventually([&] { return p->Running() == 0 && ThreadCount() <= base + 1; }))
      << "threads: " << ThreadCount() << " base: " << base;
  // Retired workers are replaced on demand.
  std::promise<void> ran;
  ASSERT_TRUE(p->Submit([&] { ran.set_value(); }).has_value());
  ran.get_future().get();
}

// A thrown Error keeps its identity, so Is still matches it, while other values become text behind
// a prefix. An int carries no message that could be used and ends as "unknown exception".
TEST_F(PoolTest, ConvertPanicKeepsErrorsAndWrapsOtherValues) {
  EXPECT_FALSE(pl::ConvertPanic(nullptr));
  auto e = Error::New("typed");
  EXPECT_TRUE(pl::ConvertPanic(std::make_exception_ptr(e)).Is(e));
  EXPECT_EQ(pl::ConvertPanic(std::make_exception_ptr(std::runtime_error("boom"))).Text(), "panic errors: boom");
  EXPECT_EQ(pl::ConvertPanic(std::make_exception_ptr(std::string("s"))).Text(), "panic errors: s");
  EXPECT_EQ(pl::ConvertPanic(std::make_exception_ptr(42)).Text(), "panic errors: unknown exception");
}

using MapReduce = PoolTest;

TEST_F(MapReduce, NoTasksGivesAnEmptyResult) {
  auto p = Make(4);
  auto r = pl::MapReduceWithResult<int>(velk::Context(), *p, {});
  EXPECT_FALSE(r.HasError());
  EXPECT_TRUE(r.Result().empty());
  EXPECT_TRUE(r.Errors().empty());
  EXPECT_FALSE(r.Error());
}

TEST_F(MapReduce, ResultsAndErrorsKeepTheirPositions) {
  auto p = Make(4);
  auto e = Error::New("E");
  // The middle task returns a value together with an error, and both must survive: 11 stays in the
  // results while index 1 is listed as failed. Errors has one entry per task, empty where the task
  // succeeded.
  std::vector<pl::TaskWithResult<int>> tasks = {
      [](const velk::Context&) -> pl::Outcome<int> {
        std::this_thread::sleep_for(5ms);  // finish last: order must not follow completion
        return 10;
      },
      [&](const velk::Context&) -> pl::Outcome<int> { return {11, e}; },
      [](const velk::Context&) -> pl::Outcome<int> { return 12; },
  };
  auto r = pl::MapReduceWithResult<int>(velk::Context(), *p, tasks);
  EXPECT_TRUE(r.HasError());
  EXPECT_EQ(r.ErrorIndexes(), (std::vector<size_t>{1}));
  EXPECT_EQ(r.NoErrorResultIndexes(), (std::vector<size_t>{0, 2}));
  ASSERT_EQ(r.Errors().size(), 3u);
  EXPECT_FALSE(r.Errors()[0]);
  EXPECT_TRUE(r.Errors()[1].Is(e));
  EXPECT_FALSE(r.Errors()[2]);
  EXPECT_EQ(r.Error().Text(), "E");
  EXPECT_EQ(r.Result(), (std::vector<int>{10, 11, 12}));
}

// The same exceptions that a plain Submit would log are here handed to the caller, so the captured
// log has to stay empty.
TEST_F(MapReduce, CrashesBecomeTheTasksErrorsWithoutTheCrashReport) {
  auto p = Make(4);
  auto typed = Error::New("typed");
  std::vector<pl::TaskWithResult<int>> tasks = {
      [](const velk::Context&) -> pl::Outcome<int> { throw std::runtime_error("boom"); },
      [&](const velk::Context&) -> pl::Outcome<int> { throw typed; },
      [](const velk::Context&) -> pl::Outcome<int> { return 3; },
  };
  auto r = pl::MapReduceWithResult<int>(velk::Context(), *p, tasks);
  EXPECT_EQ(r.ErrorIndexes(), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(r.Errors()[0].Text(), "panic errors: boom");
  EXPECT_TRUE(r.Errors()[1].Is(typed));
  // A task that threw has no value to give, so its position holds a zero int and the later results
  // do not move up.
  EXPECT_EQ(r.Result()[0], 0);
  // The combined error joins the messages in task order, one per line.
  EXPECT_EQ(r.Error().Text(), "panic errors: boom\ntyped");
  EXPECT_TRUE(sink_->Lines().empty());
  // The pool keeps serving.
  auto again = pl::MapReduceWithResult<int>(velk::Context(), *p, {[](const velk::Context&) { return pl::Outcome<int>(1); }});
  EXPECT_FALSE(again.HasError());
  EXPECT_EQ(again.Result(), (std::vector<int>{1}));
}

// The second task waits on its context and has no other way out, so the call can return only if
// the first task's error cancels the context they share. The stopped task still delivers its value
// beside the cancellation error.
TEST_F(MapReduce, ExitOnErrorCancelsTheSharedContext) {
  auto p = Make(4);
  std::vector<pl::TaskWithResult<std::string>> tasks = {
      [](const velk::Context&) -> pl::Outcome<std::string> { return Error::New("first"); },
      [](const velk::Context& ctx) -> pl::Outcome<std::string> {
        ctx.Wait();
        return {"stopped", ctx.Err()};
      },
  };
  auto r = pl::MapReduceWithResult<std::string>(velk::Context(), *p, tasks, {pl::WithExitOnError()});
  EXPECT_EQ(r.ErrorIndexes(), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(r.Errors()[1].Text(), "context canceled");
  EXPECT_EQ(r.Result()[1], "stopped");
}

TEST_F(MapReduce, LastOnCallerRunsTheLastTaskOnTheCallingThreadAndKeepsPositions) {
  auto p = Make(4);
  const auto caller = std::this_thread::get_id();
  // Sized beforehand so that each task writes only its own element; growing it from several
  // threads would be a data race.
  std::vector<std::thread::id> ran_on(3);
  std::vector<pl::TaskWithResult<int>> tasks;
  for (int i = 0; i < 3; ++i) {
    tasks.push_back([&, i](const velk::Context&) -> pl::Outcome<int> {
      ran_on[i] = std::this_thread::get_id();
      if (i == 2) throw std::runtime_error("boom");  // a crash on the caller is that task's error too
      return i;
    });
  }
  auto r = pl::MapReduceWithResult<int>(velk::Context(), *p, tasks, {pl::WithLastOnCaller()});
  EXPECT_NE(ran_on[0], caller);
  EXPECT_NE(ran_on[1], caller);
  EXPECT_EQ(ran_on[2], caller);
  // The last 0 is the default left by the crash, whereas the first is the value that task 0
  // returned; ErrorIndexes tells the two apart.
  EXPECT_EQ(r.Result(), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(r.ErrorIndexes(), (std::vector<size_t>{2}));
  EXPECT_EQ(r.Errors()[2].Text(), "panic errors: boom");

  // A single task never leaves the caller.
  std::thread::id single;
  auto one = pl::MapReduceWithResult<int>(
      velk::Context(), *p,
      {[&](const velk::Context&) -> pl::Outcome<int> {
        single = std::this_thread::get_id();
        return 7;
      }},
      {pl::WithLastOnCaller()});
  EXPECT_EQ(single, caller);
  EXPECT_EQ(one.Result(), (std::vector<int>{7}));
}

// Releasing the pool first makes both submissions fail. The call must still return, with the
// refusal recorded for each task, and not wait for work that will never run.
TEST_F(MapReduce, ARefusedSubmissionIsThatTasksError) {
  auto p = Make(4);
  p->Release();
  std::atomic<int> ran{0};
  std::vector<pl::TaskWithResult<int>> tasks(2, [&](const velk::Context&) -> pl::Outcome<int> {
    ++ran;
    return 1;
  });
  auto r = pl::MapReduceWithResult<int>(velk::Context(), *p, tasks);
  EXPECT_EQ(r.ErrorIndexes(), (std::vector<size_t>{0, 1}));
  EXPECT_TRUE(r.Errors()[0].Is(pl::ErrPoolClosed()));
  EXPECT_EQ(ran.load(), 0);
}
