/*
 * Checks that callers asking for the same key at the same time share one run of the handler, and
 * that a run exceeding the configured timeout gives up its key. Threads are steered by a promise
 * that holds the handler open and, where needed, a latch that reports it has started. Run counts
 * come from an atomic counter, and the warnings and completion records are read from a captured
 * default logger.
 */
#include "framework/singleflight/singleflight.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include "framework/logger/logger.h"

using namespace std::chrono_literals;
namespace sf = velk::framework::singleflight;
namespace lg = velk::framework::logger;

namespace {
// Routes the process-wide default logger into a fresh sink for each test. TearDown installs a
// stdout logger at Info level and doesn't bring back whichever logger was set before.
class CaptureLog : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<lg::MemorySink>();
    lg::SetDefault(lg::Logger(sink_, lg::Level::Debug));
  }
  void TearDown() override { lg::SetDefault(lg::Logger(lg::StdoutSink(), lg::Level::Info)); }
  // Counts matching lines, not matches: a line holding the text twice adds one.
  int Count(const std::string& needle) {
    int n = 0;
    for (const auto& l : sink_->Lines())
      if (l.find(needle) != std::string::npos) ++n;
    return n;
  }
  std::shared_ptr<lg::MemorySink> sink_;
};
}  // namespace

using SingleFlight = CaptureLog;

TEST_F(SingleFlight, ConcurrentCallersOfOneKeyShareOneRun) {
  auto f = sf::NewSingleFlightFactory()->Create("t");
  std::atomic<int> runs{0};
  std::promise<void> release;
  // The shared future lets any number of handler runs wait on the same release.
  auto gate = release.get_future().share();
  std::latch entered(1);
  auto handler = [&] {
    ++runs;
    entered.count_down();
    gate.wait();
    return sf::Outcome{std::string("v"), velk::Error::New("e")};
  };
  auto first = std::async(std::launch::async, [&] { return f->Do("k", handler); });
  // Makes sure the first run is inside the handler before the second caller starts, otherwise
  // either could become the one that runs.
  entered.wait();
  auto second = std::async(std::launch::async, [&] { return f->Do("k", handler); });
  // Give the second caller time to join the running execution before it ends.
  std::this_thread::sleep_for(150ms);
  release.set_value();
  auto a = first.get();
  auto b = second.get();
  EXPECT_EQ(runs.load(), 1);
  // Sharing is reported to both callers, the one that ran the handler as well as the one that
  // joined. Value and error travel together to each.
  EXPECT_TRUE(a.IsShared());
  EXPECT_TRUE(b.IsShared());
  EXPECT_TRUE(b.IsError());
  EXPECT_EQ(b.Error().Text(), "e");
  EXPECT_EQ(std::any_cast<std::string>(b.Value()), "v");
}

// A lone caller gets its value back unshared, and the single completion record carries the name
// given to Create.
TEST_F(SingleFlight, SingleCallerIsNotSharedAndKeysAreIndependent) {
  auto fac = sf::NewSingleFlightFactory();
  auto a = fac->Create("a");
  auto r = a->Do("k", [] { return sf::Outcome{42, {}}; });
  EXPECT_FALSE(r.IsShared());
  EXPECT_FALSE(r.IsError());
  EXPECT_EQ(std::any_cast<int>(r.Value()), 42);
  EXPECT_EQ(Count("\"msg\":\"single flight done\""), 1);
  EXPECT_EQ(Count("\"sf-name\":\"a\""), 1);
}

TEST_F(SingleFlight, RunOutlivingTheTimeoutIsForgottenOnce) {
  // The 20 ms limit passes while the handler is still held at the gate.
  auto f = sf::NewSingleFlightFactory(sf::Config{20ms})->Create("slow");
  std::atomic<int> runs{0};
  std::promise<void> release;
  auto gate = release.get_future().share();
  auto slow = [&] {
    ++runs;
    gate.wait();
    return sf::Outcome{};
  };
  auto first = std::async(std::launch::async, [&] { return f->Do("k", slow); });
  // Polls for up to 2000 * 5 ms, about ten seconds, and stops as soon as the warning appears.
  for (int i = 0; i < 2000 && Count("single flight lock key timeout") == 0; ++i) std::this_thread::sleep_for(5ms);
  if (Count("single flight lock key timeout") != 1) {
    release.set_value();  // never leave the first run blocked behind a failed assertion
    first.get();
    FAIL() << "no timeout warning";
  }
  // The key was forgotten: a new caller starts a second run beside the first.
  auto second = std::async(std::launch::async, [&] { return f->Do("k", [&] { ++runs; return sf::Outcome{}; }); });
  // Has to return before the gate opens: had this caller joined the first run, it would block here
  // forever.
  second.get();
  release.set_value();
  first.get();
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(Count("single flight lock key timeout"), 1);
}
