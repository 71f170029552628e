/*
 * Tests a time wheel that rounds waits to slots and hands out a Signal for each slot. Most tests
 * drive it with a manual ticker, so time moves only on Advance and ticks can be counted exactly;
 * the later ones use the real ticker, on a pool or on its own thread, with generous upper bounds.
 * A signal fires when its slot comes up or when the wheel closes, and stays fired. The closing
 * tests check that an idle ticker sleeps without distorting later waits.
 */
#include "framework/timewheel/timewheel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include <sys/resource.h>

#include "tests/framework/pool/test_support.h"

using namespace std::chrono_literals;
namespace tw = velk::framework::timewheel;
namespace pl = velk::framework::pool;
using velk::testing::Eventually;
using velk::testing::ThreadCount;

namespace {

struct Manual {
  // Held here as well as given to the wheel, so a test can go on ticking after the wheel is closed
  // or gone.
  std::shared_ptr<tw::ManualTicker> ticker = std::make_shared<tw::ManualTicker>();
  std::shared_ptr<tw::MemoryTimeWheel> wheel;
  explicit Manual(std::vector<tw::Option> extra = {}) {
    extra.push_back(tw::WithManualTicker(ticker));
    wheel = tw::NewMemoryTimeWheel(extra);
  }
};

// Ticks until the signal fires; the number of ticks it took (0 when it had already fired).
std::optional<int64_t> TicksUntilFired(tw::ManualTicker& t, const tw::Signal& s, int64_t limit) {
  // Looks before it ticks, which is why a signal that has already fired gives 0. Nothing is
  // returned if the limit passes without a firing.
  for (int64_t n = 0; n <= limit; ++n) {
    if (s.Fired()) return n;
    t.Advance();
  }
  return std::nullopt;
}

}  // namespace

TEST(TimeWheel, WaitsEndOnTheKthTickWithTheDefaultSlots) {
  struct Case {
    std::chrono::nanoseconds d;
    int64_t ticks;
  };
  // Waits are cut down to whole 10ms slots: 19ms is 1 tick and 25ms is 2. Below one slot, zero and
  // negative waits included, the signal has already fired.
  for (auto c : std::vector<Case>{{0ms, 0}, {-5ms, 0}, {5ms, 0}, {10ms, 1}, {19ms, 1}, {25ms, 2}, {1s, 100}}) {
    Manual m;
    auto s = m.wheel->After(c.d);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(TicksUntilFired(*m.ticker, *s, 200), c.ticks) << c.d.count();
  }
}

TEST(TimeWheel, TheWholeSixHourHorizonAndNotOneSlotMore) {
  Manual m;
  auto last = m.wheel->After(6h);
  ASSERT_TRUE(last.has_value());
  // 6h is 21,600,000ms, or 2,160,000 slots of 10ms; this stops one tick short.
  m.ticker->Advance(2'159'999);
  EXPECT_FALSE(last->Fired());
  m.ticker->Advance(1);
  EXPECT_TRUE(last->Fired());

  auto beyond = m.wheel->After(6h + 10ms);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().Text(), "exceed time-wheel maximum timespan");
  EXPECT_TRUE(beyond.error().Is(tw::ErrExceedMaximumTimespan()));
  // Validate must draw the limit at the same place as After.
  EXPECT_FALSE(m.wheel->Validate(6h + 10ms).has_value());
  EXPECT_TRUE(m.wheel->Validate(6h).has_value());
}

TEST(TimeWheel, WaitsInOneSlotShareOneSignal) {
  Manual m;
  auto a = m.wheel->After(25ms);
  auto b = m.wheel->After(29ms);
  auto c = m.wheel->After(30ms);
  ASSERT_TRUE(a && b && c);
  // 25ms and 29ms both round down to 2 slots and get the same signal, while 30ms falls into the
  // third.
  EXPECT_TRUE(*a == *b);
  EXPECT_FALSE(*a == *c);
  m.ticker->Advance(2);
  EXPECT_TRUE(a->Fired());
  EXPECT_FALSE(c->Fired());
}

TEST(TimeWheel, SlotsWrapAroundTheRing) {
  Manual m({tw::WithMaximumTimespan(50ms)});  // 5 slots
  // Moves off the start, so that a wait of 5 ticks has to pass the end of the ring. It also spans
  // a full turn, and must fire after that turn rather than at once.
  m.ticker->Advance(3);
  auto s = m.wheel->After(50ms);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(TicksUntilFired(*m.ticker, *s, 10), 5);
  EXPECT_FALSE(m.wheel->After(60ms).has_value());
}

TEST(TimeWheel, CallbacksRunWhenTheSlotFires) {
  Manual m;
  auto s = m.wheel->After(20ms);
  ASSERT_TRUE(s.has_value());
  int calls = 0;
  // A plain int is enough because the callback has run by the time Advance returns.
  s->OnFire([&] { ++calls; });
  m.ticker->Advance();
  EXPECT_EQ(calls, 0);
  m.ticker->Advance();
  EXPECT_EQ(calls, 1);
  s->OnFire([&] { ++calls; });  // already fired: runs at once
  EXPECT_EQ(calls, 2);
}

TEST(TimeWheel, CloseWakesEveryWaiterAndRefusesLaterWaits) {
  Manual m;
  auto near = m.wheel->After(10ms);
  auto far = m.wheel->After(5h);
  ASSERT_TRUE(near && far);
  // The thread takes its own copy of the signal. It does not matter whether it is already waiting
  // when Close comes, since a fired signal stays fired.
  auto waiter = std::async(std::launch::async, [s = *far] { s.Wait(); });
  EXPECT_FALSE(m.wheel->Stopped());
  EXPECT_TRUE(m.wheel->Close().has_value());
  // Would block here if Close left the five-hour wait armed.
  waiter.get();
  EXPECT_TRUE(near->Fired());
  EXPECT_TRUE(m.wheel->Stopped());
  EXPECT_TRUE(m.wheel->Close().has_value());
  // A 0ms wait normally succeeds at once, so its refusal shows that the stopped check comes first.
  for (auto d : {0ms, 10ms}) {
    auto after = m.wheel->After(d);
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error().Text(), "time-wheel is stopped");
  }
  EXPECT_TRUE(m.wheel->Validate(10ms).error().Is(tw::ErrStopped()));
  m.ticker->Advance(3);  // ticks after Close change nothing
}

TEST(TimeWheel, ReleasingTheWheelClosesIt) {
  Manual m;
  auto s = m.wheel->After(1h);
  ASSERT_TRUE(s.has_value());
  // Drops the test's reference to the wheel. The ticker is still held, and that must not keep the
  // wheel open.
  m.wheel.reset();
  EXPECT_TRUE(s->Fired());
  m.ticker->Advance();  // a ticker that outlives its wheel is harmless
}

TEST(TimeWheel, BadSettingsFallBackToAWorkingWheel) {
  // A slot length of zero cannot be used; the 10ms wait ending on the first tick fits the default
  // slot length.
  Manual zero({tw::WithMinimumQuantity(0ms)});
  auto s = zero.wheel->After(10ms);
  ASSERT_TRUE(s.has_value());
  zero.ticker->Advance();
  EXPECT_TRUE(s->Fired());

  // A span shorter than one slot still leaves one: 10ms is accepted and 20ms is not.
  Manual short_span({tw::WithMaximumTimespan(1ms)});  // one slot
  EXPECT_TRUE(short_span.wheel->After(10ms).has_value());
  EXPECT_FALSE(short_span.wheel->After(20ms).has_value());
}

TEST(TimeWheel, RealTickerOnThePoolFiresWaits) {
  auto p = pl::NewCoroutinePool();
  ASSERT_TRUE(p.has_value());
  auto w = tw::NewTimeWheel(nullptr, *p);
  ASSERT_TRUE(w.has_value());
  auto s = (*w)->After(30ms);
  ASSERT_TRUE(s.has_value());
  // Returns as soon as the signal fires; the 10s only bounds a failing run.
  EXPECT_TRUE(s->WaitFor(10s));
  EXPECT_EQ((*p)->Running(), 1);  // the ticker loop holds one worker
  (*w)->Close();
  // The loop gives its worker back some time after Close, so the count is polled.
  EXPECT_TRUE(Eventually([&] { return (*p)->Running() == 0; }));
}

TEST(TimeWheel, WithoutAPoolTheTickerHasAThreadOfItsOwn) {
  auto w = tw::NewMemoryTimeWheel();
  auto s = w->After(20ms);
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->WaitFor(10s));
}

TEST(TimeWheel, TenThousandArmedWaitsKeepTheThreadCountSmall) {
  pl::WorkerOptions quick{20ms};
  auto p = pl::NewCoroutinePool(nullptr, quick);
  ASSERT_TRUE(p.has_value());
  // Taken once the pool exists, so that only threads added from here on are counted.
  const int base = ThreadCount();
  auto w = tw::NewTimeWheel(nullptr, *p);
  ASSERT_TRUE(w.has_value());
  std::atomic<int> woke{0};
  std::vector<tw::Signal> signals;
  for (int i = 0; i < 10000; ++i) {
    // Steps of one slot give every wait a signal of its own. The last one lies about 100s past the
    // hour, inside the six-hour span, and none comes due during the test.
    auto s = (*w)->After(1h + i * 10ms);
    ASSERT_TRUE(s.has_value());
    s->OnFire([&woke] { ++woke; });
    signals.push_back(*s);
  }
  EXPECT_LE(ThreadCount(), base + 2);
  (*w)->Close();
  // Read without polling: Close has run the callbacks by the time it returns.
  EXPECT_EQ(woke.load(), 10000);
  EXPECT_TRUE(Eventually([&] { return ThreadCount() <= base + 1; }));
}

namespace {
// Voluntary context switches of the whole process so far: a thread that sleeps on a timer and
// wakes counts one each time.
long VoluntarySwitches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw;
}
}  // namespace

TEST(TimeWheel, TheTickerSleepsUntilTheFirstArmedWait) {
  // Slots of 1ms make needless ticking easy to see in the switch count.
  auto w = tw::NewMemoryTimeWheel({tw::WithMinimumQuantity(1ms)});
  std::this_thread::sleep_for(50ms);  // the ticker thread is running
  for (bool armed : {false, true}) {
    std::optional<tw::Signal> far;
    if (armed) far = *w->After(1h);
    const long before = VoluntarySwitches();
    std::this_thread::sleep_for(400ms);
    // Ticking would wake the ticker about 400 times; this thread's own sleep is one switch.
    EXPECT_LT(VoluntarySwitches() - before, 40) << (armed ? "a wait an hour away" : "nothing armed");
    if (far) { EXPECT_FALSE(far->Fired()); }
  }
  // An earlier wait armed while the ticker sleeps towards a later one still ends on time.
  auto soon = w->After(30ms);
  ASSERT_TRUE(soon.has_value());
  // The wait from the loop is still an hour off, so a ticker that slept on towards it would miss
  // this 10s bound.
  EXPECT_TRUE(soon->WaitFor(10s));
}

TEST(TimeWheel, AWaitArmedAfterAnIdleSpellLastsWhatItAsked) {
  auto w = tw::NewMemoryTimeWheel();  // 10 ms slots
  for (int round = 0; round < 3; ++round) {
    // 120ms is twelve slots, more than the 100ms wait below. If the idle time were counted as
    // ticks afterwards, that wait would end almost at once.
    std::this_thread::sleep_for(120ms);  // nothing armed: no ticks counted meanwhile
    const auto start = std::chrono::steady_clock::now();
    auto s = w->After(100ms);
    ASSERT_TRUE(s.has_value());
    ASSERT_TRUE(s->WaitFor(10s));
    // At most two slots early, never the idle spell's worth of ticks early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 80ms) << "round " << round;
  }
}
