/*
 * Tests a scheduler that spreads requests over worker actors, runs a handler on each and reports
 * the outcome in a Task record. Send queues a request and returns at once, its final failure going
 * to the error handler; SendAndWait returns the finished or timed-out record to its caller. Many
 * tests end with a SendAndWait on a single worker as a barrier: once it returns, what was queued
 * before it has been dealt with, and plain variables can be read. The last tests check the log
 * forms and the policies without a scheduler.
 */
#include "framework/tasking/tasking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <stdexcept>

#include "framework/actor/actor.h"
#include "framework/logger/logger.h"
#include "tests/framework/pool/test_support.h"
#include "tests/framework/tasking/worker_order.h"

using namespace std::chrono_literals;
namespace tk = velk::framework::tasking;
namespace ac = velk::framework::actor;
namespace lg = velk::framework::logger;
using velk::Error;
using velk::Result;
using velk::testing::Eventually;

namespace {

class TaskingTest : public velk::testing::LogCapture {
 protected:
  // Callers name T and R themselves, which lets a plain lambda convert to the handler type. A
  // refused construction is recorded as a test failure and yields null.
  template <class T, class R>
  std::shared_ptr<tk::Scheduler<T, R>> Make(const tk::Config* cfg, tk::Handler<T, R> h) {
    auto s = tk::NewScheduler<T, R>(cfg, std::move(h));
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().Text());
    return s ? *s : nullptr;
  }
};

// The maximum defaults to 0, so a test gets no retries unless it asks for them. A null config
// differs: it allows one retry.
tk::Config Workers(int n, int maximum = 0) {
  tk::Config c;
  c.Worker.Count = n;
  c.RetryPolicy.Maximum = maximum;
  return c;
}

// The worker each request ran on, recorded by the handler.
struct Placement {
  // Guards worker_of, which workers write and the test thread reads.
  std::mutex mu;
  // Ordered by request number, so Indexes lists workers in request order, whichever task finished
  // first.
  std::map<int, std::string> worker_of;
  // The handler keeps a pointer to this object, so a Placement must be declared before the
  // scheduler that uses it and outlive its tasks.
  tk::Handler<int, int> Handler() {
    return [this](const int& req) -> Result<int> {
      std::lock_guard lk(mu);
      // Current() names the worker actor only while called from inside the handler's run.
      worker_of[req] = ac::Current().Id();
      return req;
    };
  }
  // Indexes are ranks among the workers seen so far, not absolute positions, so a test must send
  // enough requests to reach every worker.
  std::vector<int> Indexes() {
    std::lock_guard lk(mu);
    std::vector<std::string> names;
    for (auto& [req, w] : worker_of) names.push_back(w);
    return velk::testing::WorkerIndexes(names);
  }
};

}  // namespace

TEST_F(TaskingTest, FiveWorkersTakeTasksInTurnStartingWithTheSecond) {
  Placement p;
  auto cfg = Workers(5);
  auto s = Make<int, int>(&cfg, p.Handler());
  // Sending one at a time keeps the placement independent of timing. The 5s is an upper bound, not
  // a delay.
  for (int i = 1; i <= 6; ++i) ASSERT_EQ(s->SendAndWait({}, i, 5s)->State, tk::TaskState::Succeed);
  EXPECT_EQ(p.Indexes(), (std::vector<int>{1, 2, 3, 4, 0, 1}));
}

TEST_F(TaskingTest, WorkerCountBelowOneAndNoSettingsGiveFiveWorkers) {
  for (int count : {0, -3}) {
    Placement p;
    auto cfg = Workers(count);
    auto s = Make<int, int>(&cfg, p.Handler());
    for (int i = 1; i <= 5; ++i) s->SendAndWait({}, i, 5s);
    // Five requests are enough to pin the count. Four workers would give 1, 2, 3, 0, 1; with six
    // the first worker would stay unseen and the ranks would read 0, 1, 2, 3, 4.
    EXPECT_EQ(p.Indexes(), (std::vector<int>{1, 2, 3, 4, 0})) << count;
  }
  Placement p;
  auto s = Make<int, int>(nullptr, p.Handler());
  for (int i = 1; i <= 5; ++i) s->SendAndWait({}, i, 5s);
  EXPECT_EQ(p.Indexes(), (std::vector<int>{1, 2, 3, 4, 0}));
}

TEST_F(TaskingTest, OneWorkerRunsTasksOneAfterAnotherInSendingOrder) {
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> inside{0}, most{0};
  auto cfg = Workers(1);
  auto s = Make<int, int>(&cfg, [&](const int& r) -> Result<int> {
    // Keeps the highest number of handlers seen inside at once; a second run entering before the
    // first had left would raise it to 2.
    most = std::max(most.load(), ++inside);
    {
      std::lock_guard lk(mu);
      order.push_back(r);
    }
    --inside;
    return r;
  });
  for (int i = 0; i < 50; ++i) s->Send({}, i);
  // Queued behind the other fifty, so its return means they have run and order can be read without
  // the lock.
  ASSERT_EQ(s->SendAndWait({}, 50, 5s)->State, tk::TaskState::Succeed);
  std::vector<int> want(51);
  for (int i = 0; i <= 50; ++i) want[i] = i;
  EXPECT_EQ(order, want);
  EXPECT_EQ(most.load(), 1);
}

TEST_F(TaskingTest, RetriesFollowTheMaximum) {
  struct Case {
    const tk::Config* cfg;
    int runs;
  };
  auto zero = Workers(1, 0);
  auto three = Workers(1, 3);
  // Runs are the maximum plus the first attempt: 0 gives 1 and 3 gives 4. Without a config there
  // are 2 runs, hence a default maximum of 1.
  for (auto c : std::vector<Case>{{nullptr, 2}, {&zero, 1}, {&three, 4}}) {
    // The sink is shared by the three rounds, and the retry lines are counted per round.
    sink_->Clear();
    std::atomic<int> runs{0};
    auto s = Make<int, int>(c.cfg, [&](const int&) -> Result<int> {
      ++runs;
      return velk::Fail("always");
    });
    auto t = s->SendAndWait({}, 1, 5s);
    EXPECT_EQ(runs.load(), c.runs);
    EXPECT_EQ(t->State, tk::TaskState::Failure);
    EXPECT_EQ(t->Error.Text(), "always");
    EXPECT_EQ(t->Retries, c.runs - 1);
    // The cost holds one duration for each run, the first included, so it is one longer than
    // Retries.
    EXPECT_EQ(t->Cost.runs.size(), static_cast<size_t>(c.runs));
    auto retry_lines = Lines("found task execute failure, try retry...");
    ASSERT_EQ(retry_lines.size(), static_cast<size_t>(c.runs - 1));
    if (!retry_lines.empty()) {
      EXPECT_NE(retry_lines[0].find("\"taskId\":\"" + t->ID + "\""), std::string::npos);
    }
  }
}

TEST_F(TaskingTest, CancellationAndDeadlineErrorsAreNeverRetried) {
  // This maximum would allow four runs, so a single run must be due to the kind of error.
  auto cfg = Workers(1, 3);
  for (const Error& cause : {velk::framework::context::ErrCanceled(), velk::framework::context::ErrDeadlineExceeded()}) {
    std::atomic<int> runs{0};
    auto s = Make<int, int>(&cfg, [&](const int&) -> Result<int> {
      ++runs;
      // The cause sits beneath a wrapping error, so the retry decision has to look through the
      // chain and not only at the outermost error.
      return velk::Fail(Error::Wrap("call backend", cause));
    });
    auto t = s->SendAndWait({}, 1, 5s);
    EXPECT_EQ(runs.load(), 1) << cause.Text();
    EXPECT_EQ(t->Retries, 0);
  }
}

TEST_F(TaskingTest, AThrowingHandlerFailsTheTaskAndTheWorkerGoesOn) {
  auto typed = Error::New("typed");
  auto cfg = Workers(1);
  auto s = Make<int, int>(&cfg, [&](const int& r) -> Result<int> {
    // A standard exception becomes an error whose text is "panic error: " followed by what(). A
    // thrown Error, as for request 2, is still recognised by Is.
    if (r == 1) throw std::runtime_error("boom");
    if (r == 2) throw typed;
    return r;
  });
  auto a = s->SendAndWait({}, 1, 5s);
  EXPECT_EQ(a->State, tk::TaskState::Failure);
  EXPECT_EQ(a->Error.Text(), "panic error: boom");
  EXPECT_TRUE(s->SendAndWait({}, 2, 5s)->Error.Is(typed));
  // The only worker has met two exceptions by now, so success here shows that it survived both.
  auto c = s->SendAndWait({}, 3, 5s);
  EXPECT_EQ(c->State, tk::TaskState::Succeed);
  EXPECT_EQ(c->Response, 3);
}

TEST_F(TaskingTest, SendReturnsTheRecordAsQueued) {
  std::promise<void> gate;
  // A shared future, because the handler waits on it once for each request.
  auto opened = gate.get_future().share();
  auto cfg = Workers(1);
  auto s = Make<int, int>(&cfg, [opened](const int& r) -> Result<int> {
    opened.wait();
    return r + 1;
  });
  auto a = s->Send({}, 1);
  auto b = s->Send({}, 2);
  // Opened before the checks on purpose: the tasks may now run or finish, and the returned records
  // must still read as they did when queued.
  gate.set_value();
  EXPECT_EQ(a->State, tk::TaskState::Pending);
  EXPECT_EQ(a->Request, 1);
  EXPECT_EQ(a->Response, 0);
  EXPECT_FALSE(a->Error);
  EXPECT_TRUE(a->Cost.runs.empty());
  EXPECT_EQ(a->Retries, 0);
  EXPECT_FALSE(a->ID.empty());
  EXPECT_NE(a->ID, b->ID);
  // Gives 3 + 1 = 4. Being third in the queue of one worker, it also proves that requests 1 and 2
  // are finished before the record is looked at again.
  EXPECT_EQ(s->SendAndWait({}, 3, 5s)->Response, 4);
  EXPECT_EQ(a->State, tk::TaskState::Pending);  // later progress does not show in the caller's record
}

TEST_F(TaskingTest, AWaitThatTimesOutWithdrawsATaskNotYetStarted) {
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  // Makes sure request 1 holds the worker before request 2 is sent; otherwise the short wait could
  // run out with request 1 not yet started.
  std::latch started(1);
  std::atomic<int> ran_second{0};
  auto cfg = Workers(1);
  auto s = Make<int, int>(&cfg, [opened, &started, &ran_second](const int& r) -> Result<int> {
    if (r == 1) {
      started.count_down();
      opened.wait();
    }
    if (r == 2) ++ran_second;
    return r;
  });
  s->Send({}, 1);
  started.wait();
  // The only worker is busy, so this wait ends before the task can start.
  auto second = s->SendAndWait({}, 2, 20ms);
  EXPECT_EQ(second->State, tk::TaskState::Failure);
  EXPECT_TRUE(second->Error.Is(ac::ErrTimeout())) << second->Error.Text();
  EXPECT_EQ(second->Request, 2);
  // The timed-out wait counts as one entry in the cost even though the handler never saw this
  // request.
  EXPECT_EQ(second->Cost.runs.size(), 1u);
  gate.set_value();
  // Request 3 stands behind request 2 in the queue, so once it succeeds the worker has already
  // passed request 2 by and the zero below is final.
  EXPECT_EQ(s->SendAndWait({}, 3, 5s)->State, tk::TaskState::Succeed);
  EXPECT_EQ(ran_second.load(), 0);
  // The waiting caller received the timeout, so the error handler, which by default logs this
  // line, is not called.
  EXPECT_EQ(Lines("tasking execute failed").size(), 0u);
}

TEST_F(TaskingTest, OnlyAFailedSendReachesTheErrorHandlerOnceAfterItsLastRun) {
  std::atomic<int> runs{0};
  auto s = Make<int, int>(nullptr, [&](const int&) -> Result<int> {
    ++runs;
    return velk::Fail("nope");
  });
  std::promise<tk::Task<int, int>> reported;
  std::atomic<int> calls{0};
  s->SetErrorHandler([&](tk::Task<int, int>& t) {
    // Only the first call sets the promise, since setting it again would throw; further calls
    // still show up in the counter.
    if (++calls == 1) reported.set_value(t);
  });
  s->SendAndWait({}, 1, 5s);  // fails too, but its caller hears of it
  s->Send({}, 2);
  auto t = reported.get_future().get();
  EXPECT_EQ(t.Request, 2);
  EXPECT_EQ(t.Retries, 1);
  // Two requests so far, each with a first run and one retry.
  EXPECT_EQ(runs.load(), 4);
  s->SendAndWait({}, 3, 5s);  // flushes the workers
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(TaskingTest, TheDefaultErrorHandlerLogsTheTask) {
  auto cfg = Workers(1);
  auto s = Make<std::string, int>(&cfg, [](const std::string&) -> Result<int> { return velk::Fail("nope"); });
  auto queued = s->Send({}, "req-text");
  ASSERT_TRUE(Eventually([&] { return !Lines("tasking execute failed").empty(); }));
  auto line = Lines("tasking execute failed")[0];
  EXPECT_NE(line.find("\"level\":\"ERROR\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"tasking\":{\"id\":"), std::string::npos) << line;
  // The record returned by Send carries the same id as the task in the log. The cost directly
  // follows req because a failed task shows no response.
  EXPECT_NE(line.find("\"task\":{\"id\":\"" + queued->ID + "\",\"state\":\"Failure\",\"req\":\"req-text\",\"cost\":{\"total\":"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("\"error\":\"nope\"}"), std::string::npos) << line;
  // Zero retries are left out, and so is the list of single runs when there was only one.
  EXPECT_EQ(line.find("\"retries\""), std::string::npos) << line;
  EXPECT_EQ(line.find("\"every\""), std::string::npos) << line;
}

TEST_F(TaskingTest, ConstructionLogsTheRouterAndItsWorkers) {
  auto cfg = Workers(3);
  auto s = Make<int, int>(&cfg, [](const int& r) -> Result<int> { return r; });
  // A finished task implies that the router and its workers are up, so the log lines are read
  // without polling.
  s->SendAndWait({}, 1, 5s);
  auto init = Lines("init finish");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_NE(init[0].find("\"pid\":\"int_int$"), std::string::npos) << init[0];
  EXPECT_NE(init[0].find("\"workerCount\":3"), std::string::npos) << init[0];
  auto workers = Lines("worker initialized");
  ASSERT_EQ(workers.size(), 1u);
  EXPECT_NE(workers[0].find("\"workers\":[\"int_int$"), std::string::npos) << workers[0];
  size_t n = 0;
  // Counts the worker names in the one line that lists them; searching again from at + 1 moves
  // past each match.
  for (auto at = workers[0].find("/worker$"); at != std::string::npos; at = workers[0].find("/worker$", at + 1)) ++n;
  EXPECT_EQ(n, 3u) << workers[0];
}

TEST_F(TaskingTest, AMissingHandlerIsRefused) {
  auto s = tk::NewScheduler<std::any, std::any>(nullptr, nullptr);
  ASSERT_FALSE(s.has_value());
  // The message spells out the type arguments, and the variant without a response has a name of
  // its own.
  EXPECT_EQ(s.error().Text(), "the handler tasking.Handler[any,any] is nil");
  auto n = tk::NewNoResponseScheduler<int>(nullptr, nullptr);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().Text(), "the handler tasking.NoResponseHandle[int] is nil");
}

TEST_F(TaskingTest, CloseStopsTheWorkersAndLaterTasksAreNotRun) {
  std::atomic<int> runs{0};
  auto s = Make<int, int>(nullptr, [&](const int& r) -> Result<int> {
    ++runs;
    return r;
  });
  EXPECT_EQ(s->SendAndWait({}, 1, 5s)->State, tk::TaskState::Succeed);
  EXPECT_TRUE(s->Close().has_value());
  EXPECT_TRUE(s->Close().has_value());
  // Sending to a closed scheduler is accepted quietly. The waiting call after it learns of the
  // closure through a dead letter error, well before its 5s are over.
  s->Send({}, 2);
  auto late = s->SendAndWait({}, 3, 5s);
  EXPECT_EQ(late->State, tk::TaskState::Failure);
  EXPECT_TRUE(late->Error.Is(ac::ErrDeadLetter())) << late->Error.Text();
  EXPECT_EQ(runs.load(), 1);
}

TEST_F(TaskingTest, ADroppedSchedulerFinishesWhatWasQueued) {
  // Shared with the handler, which goes on running after the scheduler variable has left its
  // scope.
  auto done = std::make_shared<std::atomic<int>>(0);
  {
    auto cfg = Workers(2);
    auto s = Make<int, int>(&cfg, [done](const int& r) -> Result<int> {
      // Slows each task so that some are likely still queued when the scheduler is dropped: six
      // tasks on two workers take about 6ms.
      std::this_thread::sleep_for(2ms);
      ++*done;
      return r;
    });
    for (int i = 0; i < 6; ++i) s->Send({}, i);
  }
  EXPECT_TRUE(Eventually([&] { return done->load() == 6; }));
}

TEST_F(TaskingTest, NoResponseSchedulersReportTheHandlesError) {
  auto cfg = Workers(1);
  // The handle returns just a status: an empty one makes the task succeed, an error becomes the
  // task's error.
  auto s = tk::NewNoResponseScheduler<int>(&cfg, [](const int& r) -> velk::Status {
    if (r < 0) return velk::Fail("negative");
    return {};
  });
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ((*s)->SendAndWait({}, 1, 5s)->State, tk::TaskState::Succeed);
  auto bad = (*s)->SendAndWait({}, -1, 5s);
  EXPECT_EQ(bad->State, tk::TaskState::Failure);
  EXPECT_EQ(bad->Error.Text(), "negative");
}

TEST(TaskingLogForms, CostsStatesAndTasks) {
  std::string out;
  tk::TaskCost one{{2s}};
  lg::AppendValueJson(out, one.LogValue());
  // Totals are logged in nanoseconds, so 2s reads 2000000000.
  EXPECT_EQ(out, "{\"total\":2000000000}");
  out.clear();
  tk::TaskCost two{{2s, 1500ms}};
  EXPECT_EQ(two.Total(), 3500ms);
  lg::AppendValueJson(out, two.LogValue());
  // From two runs on, the single durations are listed too: 2s and 1.5s beside their sum of 3.5s.
  EXPECT_EQ(out, "{\"total\":3500000000,\"every\":\"2s,1.5s\"}");

  EXPECT_EQ(tk::TaskStateText(tk::TaskState::Succeed), "Succeed");
  // A value without a name falls back to its number.
  EXPECT_EQ(tk::TaskStateText(static_cast<tk::TaskState>(7)), "TaskState(7)");

  tk::Task<int, std::string> t;
  t.ID = "abc";
  t.Request = 5;
  t.Response = "r";
  out.clear();
  lg::AppendValueJson(out, t.LogValue());
  // A fresh task is Pending, and an empty cost, zero retries and an unset error are omitted.
  EXPECT_EQ(out, "{\"id\":\"abc\",\"state\":\"Pending\",\"req\":5,\"response\":\"r\"}");
  t.Retries = 1;
  t.Cost = two;
  t.Error = Error::New("bad");
  t.State = tk::TaskState::Failure;
  out.clear();
  lg::AppendValueJson(out, t.LogValue());
  // Response still holds "r" here, yet the failed task is logged without it.
  EXPECT_EQ(out,
            "{\"id\":\"abc\",\"state\":\"Failure\",\"req\":5,\"cost\":{\"total\":3500000000,\"every\":\"2s,1.5s\"},"
            "\"retries\":1,\"error\":\"bad\"}");
}

TEST(TaskingPolicies, RoundRobinAndLimitCount) {
  auto rr = tk::NewRoundRobinSchedulingPolicy(5);
  std::vector<int> got;
  for (int i = 0; i < 6; ++i) got.push_back(rr->Next());
  // Next moves on before it answers, so the first result is 1 and index 0 comes up only after the
  // wrap.
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 0, 1}));
  auto single = tk::NewRoundRobinSchedulingPolicy(1);
  EXPECT_EQ(single->Next(), 0);
  EXPECT_EQ(single->Next(), 0);

  auto factory = tk::RetryByLimiterFactory(2, 0ms);
  auto p = factory();
  // The limit counts retries, not runs: with 2, two failures are granted another run and the third
  // is refused.
  EXPECT_TRUE(p->Retry(Error::New("x")));
  EXPECT_TRUE(p->Retry(Error::New("x")));
  EXPECT_FALSE(p->Retry(Error::New("x")));
  EXPECT_TRUE(factory()->Retry(Error::New("x")));  // every task gets a fresh count
  EXPECT_FALSE(tk::RetryByLimiterFactory(0, 0ms)()->Retry(Error::New("x")));
}
