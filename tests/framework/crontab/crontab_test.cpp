/*
 * Drives the job scheduler mostly on an in-memory time wheel whose ticks the test hands out
 * itself, so due times are exact and need no sleeping. Once and Repeatedly arm a job on the wheel,
 * the job function set with SetHandle runs it, and the events of each step end up in a Recorder.
 * Events arrive asynchronously, so a test first waits with Reach for the count it expects and only
 * then reads them. A tick stands for 10 ms. The last two tests use a wheel that follows the clock.
 */
#include "framework/crontab/crontab.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>

#include "tests/framework/pool/test_support.h"

using namespace std::chrono_literals;
namespace ct = velk::framework::crontab;
namespace tw = velk::framework::timewheel;
namespace pl = velk::framework::pool;
namespace lg = velk::framework::logger;
using velk::Error;
using velk::Result;
using velk::testing::Eventually;

namespace {

struct Req {
  int n = 0;
  lg::Value LogValue() const { return lg::Value::Group({lg::Int("n", n)}); }
};
struct Resp {
  std::string text;
  lg::Value LogValue() const { return lg::Value::Group({lg::String("text", text)}); }
};

// Records each event as a short text, in the order the handle sees them.
class Recorder final : public ct::EventHandle<Req, Resp> {
 public:
  void OnCancel(const ct::CanceledStateEvent<Req>& e) override {
    Add("Canceled once=" + std::string(e.IsOnce ? "true" : "false") + " repeated=" + std::to_string(e.RepeatedTimes));
  }
  void OnComplete(const ct::CompleteStateEvent<Req, Resp>& e) override { Add("Complete " + e.Resp.text); }
  void OnFailure(const ct::FailureStateEvent<Req>& e) override { Add("Failure " + e.Error.Text()); }
  void OnPending(const ct::PendingStateEvent<Req>& e) override {
    Add("Pending once=" + std::string(e.IsOnce ? "true" : "false") + " delay=" + velk::framework::utils::DurationText(e.Delay) +
        " interval=" + velk::framework::utils::DurationText(e.Interval));
  }
  void OnRunning(const ct::RunningStateEvent<Req>& e) override { Add("Running " + std::to_string(e.Req.n)); }

  std::vector<std::string> Events() const { return seen_.Get(); }
  // The count covers events of every kind, so a test adds them up: a run that succeeds gives two,
  // Running and Complete, after the single Pending of its arming.
  bool Reach(size_t n) const { return seen_.Reach(n); }

 private:
  void Add(std::string s) { seen_.Add(std::move(s)); }
  velk::testing::Journal seen_;
};

class CrontabTest : public velk::testing::LogCapture {
 protected:
  void SetUp() override {
    LogCapture::SetUp();
    wheel_ = tw::NewMemoryTimeWheel({tw::WithManualTicker(ticker_)});
    auto s = ct::NewScheduler<Req, Resp>(wheel_);
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    sched_ = *s;
    // Subscribed before a test arms anything, so the first Pending is recorded too and the counts
    // given to Reach start from it.
    sched_->Subscribe(rec_);
  }
  void TearDown() override {
    sched_.reset();
    LogCapture::TearDown();
  }

  std::shared_ptr<tw::ManualTicker> ticker_ = std::make_shared<tw::ManualTicker>();
  std::shared_ptr<tw::MemoryTimeWheel> wheel_;
  std::shared_ptr<Recorder> rec_ = std::make_shared<Recorder>();
  std::shared_ptr<ct::Scheduler<Req, Resp>> sched_;
};

using Strings = std::vector<std::string>;

}  // namespace

// Counts the events step by step: 1 for Pending, then two more for each run, so 3, 5 and 7, then 8
// with Canceled. The marker adds its own three, which makes 11.
TEST_F(CrontabTest, RepeatingJobCancelledAfterThreeRuns) {
  std::atomic<int> calls{0};
  sched_->SetHandle([&](const Req& r) -> Result<Resp> { return Resp{"run" + std::to_string(++calls) + "/" + std::to_string(r.n)}; });
  auto cancel = sched_->Repeatedly(Req{7}, 10ms, 20ms);
  ASSERT_TRUE(cancel.has_value());
  ASSERT_TRUE(rec_->Reach(1));
  ticker_->Advance(1);  // the delay
  ASSERT_TRUE(rec_->Reach(3));
  ticker_->Advance(2);  // one interval
  ASSERT_TRUE(rec_->Reach(5));
  ticker_->Advance(1);  // half an interval: nothing is due
  // The second half makes up the full 20 ms, and the third run becomes due.
  ticker_->Advance(1);
  ASSERT_TRUE(rec_->Reach(7));
  (*cancel)();
  (*cancel)();  // a second call has no further effect
  ASSERT_TRUE(rec_->Reach(8));
  // Ten ticks are 100 ms, five intervals of this job: had the cancel left it armed, its runs would
  // show up before the marker.
  ticker_->Advance(10);
  sched_->Once(Req{0}, 0ms);  // a marker: anything published before it is seen first
  ASSERT_TRUE(rec_->Reach(11));  // up to the marker's own run, which uses `calls`
  auto seen = rec_->Events();
  // Cuts off the marker's Running and Complete, leaving the first nine events.
  seen.resize(9);
  EXPECT_EQ(seen, (Strings{"Pending once=false delay=10ms interval=20ms", "Running 7", "Complete run1/7",
                                     "Running 7", "Complete run2/7", "Running 7", "Complete run3/7",
                                     "Canceled once=false repeated=3", "Pending once=true delay=0s interval=0s"}));
}

TEST_F(CrontabTest, IntervalsOfTenMillisecondsOrLessAreRefused) {
  // 10 ms itself is refused, and 11 ms below is the smallest whole number of milliseconds
  // accepted.
  for (auto d : {10ms, 5ms, 0ms}) {
    auto r = sched_->Repeatedly(Req{}, 0ms, d);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "interval can't be <= 10ms");
  }
  EXPECT_TRUE(sched_->Repeatedly(Req{}, 1h, 11ms).has_value());
}

// Each case goes past the wheel's span by its delay or its interval alone. The repeat interval
// case has a delay of 0 ms, so the interval must be checked when the job is armed and not first
// when it comes due again.
TEST_F(CrontabTest, WaitsBeyondTheWheelsSpanAreRefusedAndPublishNothing) {
  struct Case {
    std::string name;
    std::function<Result<ct::Cancel>()> arm;
  };
  std::vector<Case> cases = {
      {"once delay", [&] { return sched_->Once(Req{}, 6h + 10ms); }},
      {"repeat delay", [&] { return sched_->Repeatedly(Req{}, 6h + 10ms, 1s); }},
      {"repeat interval", [&] { return sched_->Repeatedly(Req{}, 0ms, 6h + 10ms); }},
  };
  for (auto& c : cases) {
    auto r = c.arm();
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(r.error().Is(tw::ErrExceedMaximumTimespan())) << c.name;
  }
  sched_->SetHandle([](const Req&) -> Result<Resp> { return Resp{"ok"}; });
  sched_->Once(Req{1}, 0ms);
  // Three events are those of the one accepted job. A Pending published by a refused call would
  // have come before them and taken index 0.
  ASSERT_TRUE(rec_->Reach(3));
  EXPECT_EQ(rec_->Events()[0], "Pending once=true delay=0s interval=0s");
}

TEST_F(CrontabTest, AOneShotJobCancelledBeforeItsDelayNeverRuns) {
  std::atomic<int> calls{0};
  sched_->SetHandle([&](const Req&) -> Result<Resp> {
    ++calls;
    return Resp{};
  });
  auto cancel = sched_->Once(Req{3}, 30ms);
  ASSERT_TRUE(cancel.has_value());
  // Two ticks bring the clock to 20 ms of the 30 ms delay, so the job is still armed when it is
  // cancelled.
  ticker_->Advance(2);
  (*cancel)();
  // Now at 70 ms, well past the time the job would have run.
  ticker_->Advance(5);
  sched_->Once(Req{0}, 0ms);
  ASSERT_TRUE(rec_->Reach(5));
  EXPECT_EQ(rec_->Events(), (Strings{"Pending once=true delay=30ms interval=0s", "Canceled once=true repeated=0",
                                     "Pending once=true delay=0s interval=0s", "Running 0", "Complete "}));
  // The single call is the marker's, which was armed after the cancel.
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(CrontabTest, ACancelAfterTheRunWasQueuedChangesNothing) {
  sched_->SetHandle([](const Req&) -> Result<Resp> { return Resp{"done"}; });
  auto cancel = sched_->Once(Req{4}, 10ms);
  ticker_->Advance(1);
  // Pending, Running and Complete have been seen, so the job is over before the cancel is called.
  // A Canceled event would take index 3, where the marker's Pending is expected.
  ASSERT_TRUE(rec_->Reach(3));
  (*cancel)();
  sched_->Once(Req{0}, 0ms);
  ASSERT_TRUE(rec_->Reach(6));
  EXPECT_EQ(rec_->Events()[3], "Pending once=true delay=0s interval=0s");
}

// An exception from the job function becomes a Failure whose text starts with "panic error: ",
// while an error it returns keeps its own text. The third job shows that the scheduler goes on
// running after both.
TEST_F(CrontabTest, AThrowingJobPublishesFailureNeverComplete) {
  sched_->SetHandle([](const Req& r) -> Result<Resp> {
    if (r.n == 1) throw std::runtime_error("boom");
    if (r.n == 2) return velk::Fail("refused");
    return Resp{"fine"};
  });
  for (int n : {1, 2, 3}) sched_->Once(Req{n}, 0ms);
  ASSERT_TRUE(rec_->Reach(9));
  // The Pending events interleave with the runs; the runs' own events keep their order.
  Strings runs;
  for (const auto& e : rec_->Events())
    if (e.rfind("Pending", 0) != 0) runs.push_back(e);
  EXPECT_EQ(runs, (Strings{"Running 1", "Failure panic error: boom", "Running 2", "Failure refused", "Running 3",
                           "Complete fine"}));
  // Polled rather than read once, as the wait above covers the events and not the log lines.
  ASSERT_TRUE(Eventually([&] { return Count("tasking execute failed") == 2; }));
}

// No SetHandle here: the run is still announced, so the events are Pending, Running and Failure,
// and the log gets a single warning.
TEST_F(CrontabTest, WithoutAJobFunctionEachRunFails) {
  sched_->Once(Req{5}, 0ms);
  ASSERT_TRUE(rec_->Reach(3));
  EXPECT_EQ(rec_->Events()[2], "Failure no handing set, ignored execute");
  EXPECT_EQ(Count("now didn't set handing, set crontab failed"), 1u);
  EXPECT_EQ(Count("\"level\":\"WARN\""), 1u);
}

TEST_F(CrontabTest, RunsNeverOverlapAndQueueUpBehindASlowOne) {
  // The first run waits on this gate, which keeps the scheduler busy for as long as the test
  // needs.
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  std::latch first_started(1);
  std::atomic<int> inside{0}, most{0}, runs{0};
  sched_->SetHandle([&, opened](const Req&) -> Result<Resp> {
    // Takes the highest number of runs inside the function at once; 1 at the end means that no two
    // overlapped.
    most = std::max(most.load(), ++inside);
    if (++runs == 1) {
      first_started.count_down();
      opened.wait();
    }
    --inside;
    return Resp{};
  });
  auto cancel = sched_->Repeatedly(Req{}, 0ms, 20ms);
  // The ticks must not start before the first run is inside the function, or it would not be the
  // slow one the others queue behind.
  first_started.wait();
  // Six ticks are 60 ms, so runs fall due at 20, 40 and 60 ms.
  ticker_->Advance(6);  // three more runs become due while the first is still running
  gate.set_value();
  ASSERT_TRUE(rec_->Reach(9));  // Pending, then Running and Complete four times
  EXPECT_EQ(runs.load(), 4);
  (*cancel)();
  ASSERT_TRUE(rec_->Reach(10));
  EXPECT_EQ(rec_->Events().back(), "Canceled once=false repeated=4");
  EXPECT_EQ(most.load(), 1);
}

// The delays are hours long and no tick is given, so the two runs can only come from Close. The
// six events are two Pending and two for each run.
TEST_F(CrontabTest, ClosingTheWheelQueuesEveryArmedJobOnceMore) {
  std::atomic<int> runs{0};
  sched_->SetHandle([&](const Req&) -> Result<Resp> {
    ++runs;
    return Resp{};
  });
  auto repeating = sched_->Repeatedly(Req{1}, 1h, 1h);
  auto once = sched_->Once(Req{2}, 2h);
  wheel_->Close();
  ASSERT_TRUE(rec_->Reach(6));
  EXPECT_EQ(runs.load(), 2);
  (*repeating)();
  (*once)();  // already run: no event
  // Of the two cancels just the repeating job's publishes an event: it counts as armed after its
  // extra run, while the one-shot job is finished.
  ASSERT_TRUE(rec_->Reach(7));
  EXPECT_EQ(rec_->Events().back(), "Canceled once=false repeated=1");
  // Arming on a closed wheel is refused with its error.
  auto late = sched_->Once(Req{}, 10ms);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().Text(), "time-wheel is stopped");
}

TEST_F(CrontabTest, WithoutAnEventHandleJobsStillRun) {
  // A second scheduler on the same wheel, left without Subscribe, so its events have no receiver.
  auto made = ct::NewScheduler<Req, Resp>(wheel_);
  ASSERT_TRUE(made.has_value());
  auto s = *made;
  std::promise<int> got;
  s->SetHandle([&](const Req& r) -> Result<Resp> {
    // A promise takes a value once, which fits as the job is one-shot.
    got.set_value(r.n);
    return Resp{};
  });
  s->Once(Req{9}, 0ms);
  EXPECT_EQ(got.get_future().get(), 9);
}

TEST_F(CrontabTest, CloseCancelsArmedJobsAndLeavesTheWheelOpen) {
  std::atomic<int> runs{0};
  sched_->SetHandle([&](const Req&) -> Result<Resp> {
    ++runs;
    return Resp{};
  });
  ASSERT_TRUE(sched_->Repeatedly(Req{}, 10ms, 20ms).has_value());
  EXPECT_TRUE(sched_->Close().has_value());
  // Closing a second time succeeds as well.
  EXPECT_TRUE(sched_->Close().has_value());
  // Five ticks are 50 ms; the job would have run at 10, 30 and 50 ms.
  ticker_->Advance(5);
  EXPECT_FALSE(wheel_->Stopped());
  auto after = sched_->Once(Req{}, 0ms);  // a closed scheduler arms nothing that runs
  EXPECT_TRUE(after.has_value());
  ticker_->Advance(2);
  EXPECT_EQ(runs.load(), 0);
}

TEST_F(CrontabTest, StateNamesAndEventLogForms) {
  EXPECT_EQ(ct::StateText(ct::State::Canceled), "Canceled");
  // A value outside the enum is written with its number instead of failing.
  EXPECT_EQ(ct::StateText(static_cast<ct::State>(7)), "State(7)");

  auto json = [](const lg::Value& v) {
    std::string out;
    lg::AppendValueJson(out, v);
    return out;
  };
  ct::CanceledStateEvent<Req> c;
  c.Req = Req{2};
  c.IsOnce = false;
  c.RepeatedTimes = 3;
  EXPECT_EQ(json(c.LogValue()), "{\"req\":{\"n\":2},\"once\":false,\"repeated\":3}");
  ct::CompleteStateEvent<Req, Resp> done;
  done.Resp = Resp{"r"};
  done.Cost = 1500ms;
  // The request was never set, so it is written with its default n of 0.
  EXPECT_EQ(json(done.LogValue()), "{\"req\":{\"n\":0},\"resp\":{\"text\":\"r\"},\"cost\":\"1.5s\"}");
  ct::FailureStateEvent<Req> f;
  f.Cost = 10s;
  f.Error = Error::New("bad");
  EXPECT_EQ(json(f.LogValue()), "{\"req\":{\"n\":0},\"cost\":\"10s\",\"error\":\"bad\"}");
  ct::PendingStateEvent<Req> p;
  p.Delay = 10s;
  p.Interval = 2min;
  p.Time = velk::framework::utils::Time::Date(2024, 1, 2, 3, 4, 5, 0, 0);
  auto pj = json(p.LogValue());
  // Only the text before and after the time is compared; the time's own form is left open.
  EXPECT_EQ(pj.rfind("{\"req\":{\"n\":0},\"once\":false,\"delay\":\"10s\",\"time\":", 0), 0u) << pj;
  EXPECT_NE(pj.find(",\"interval\":\"2m0s\"}"), std::string::npos) << pj;
}

namespace {
// A job scheduler on a wheel that follows the clock, as the service context builds it.
struct RealTime {
  // Each member is built from the one before it, so the declaration order matters; destruction
  // runs the other way, scheduler first.
  std::shared_ptr<pl::Pool> pool = *pl::NewCoroutinePool();
  std::shared_ptr<tw::TimeWheel> wheel = *tw::NewTimeWheel(nullptr, pool);
  std::shared_ptr<ct::Scheduler<Req, Resp>> sched = *ct::NewScheduler<Req, Resp>(wheel);
};
}  // namespace

TEST(CrontabRealTime, AShortJobRunsOnARealWheel) {
  RealTime rt;
  auto& s = rt.sched;
  // The job function holds its own share of the counter, so a run still under way when the test
  // returns does not touch a dead local.
  auto runs = std::make_shared<std::atomic<int>>(0);
  s->SetHandle([runs](const Req&) -> Result<Resp> {
    ++*runs;
    return Resp{};
  });
  auto cancel = s->Repeatedly(Req{}, 20ms, 11ms);
  ASSERT_TRUE(cancel.has_value());
  EXPECT_TRUE(Eventually([&] { return runs->load() >= 3; }));
  (*cancel)();
}

TEST(CrontabThreads, ManyArmedJobsHoldNoThreads) {
  RealTime rt;
  auto& s = rt.sched;
  // Taken after the pool and the wheel exist, so their own threads count in the base.
  const int base = velk::testing::ThreadCount();
  std::vector<ct::Cancel> cancels;
  // Odd numbers are one-shot and even ones repeating. With a delay of an hour none of them comes
  // due during the test.
  for (int i = 0; i < 2000; ++i) {
    auto c = i % 2 ? s->Once(Req{i}, 1h) : s->Repeatedly(Req{i}, 1h, 1h);
    ASSERT_TRUE(c.has_value());
    cancels.push_back(*c);
  }
  // Publishing the Pending events may wake a dispatcher thread or two, never one per job.
  EXPECT_LE(velk::testing::ThreadCount(), base + 4);
}
