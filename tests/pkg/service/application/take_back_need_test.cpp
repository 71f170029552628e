// What take-backs keep back of a stop's grace, and the removals they send: the pace a take-back's
// removals are taken to go at, and the places in flight every take-back of the process shares.
#include "pkg/service/application/take_back_need.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using velk::service::ForEachInFlight;
using velk::service::kRemovalsInFlight;
using velk::service::kTakeBackWindow;
using velk::service::RemovalKind;
using velk::service::RemovalTime;
using velk::service::SawRemoval;

int Threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return 0;
}

// Sixty take-backs of 20 removals each, all at once, each removal 20 ms: never more than the
// process's bound in flight, nor more than a take-back's window of one, whose first goes alone; the
// threads grow by no more than the places in flight, and are gone once the removals are.
TEST(RemovalsInFlight, TakeBacksShareOneBoundAndStartThreadsOnlyWhileRemovalsWait) {
  constexpr int kTakeBacks = 60;
  constexpr size_t kEach = 20;
  const int before = Threads();
  std::mutex mu;
  size_t in_flight = 0, most = 0;
  int most_threads = 0;
  struct One {
    size_t in_flight = 0, most = 0, ended = 0;
    bool first_alone = true;
  };
  std::vector<One> each(kTakeBacks);
  std::atomic<int> ready{0};
  std::vector<std::thread> take_backs;
  for (int k = 0; k < kTakeBacks; ++k)
    take_backs.emplace_back([&, k] {
      ++ready;
      while (ready < kTakeBacks) std::this_thread::yield();
      ForEachInFlight(kEach, [&](size_t) {
        {
          std::lock_guard lk(mu);
          One& o = each[static_cast<size_t>(k)];
          if (o.ended == 0 && o.in_flight > 0) o.first_alone = false;
          o.most = std::max(o.most, ++o.in_flight);
          most = std::max(most, ++in_flight);
          most_threads = std::max(most_threads, Threads());
        }
        std::this_thread::sleep_for(20ms);
        std::lock_guard lk(mu);
        --each[static_cast<size_t>(k)].in_flight;
        ++each[static_cast<size_t>(k)].ended;
        --in_flight;
      });
    });
  for (auto& t : take_backs) t.join();
  for (const auto& o : each) {
    EXPECT_EQ(o.ended, kEach);
    EXPECT_LE(o.most, kTakeBackWindow);
    EXPECT_TRUE(o.first_alone);
  }
  EXPECT_LE(most, kRemovalsInFlight);
  // The bound is reached: the take-backs' windows together would open far wider.
  EXPECT_GT(most, kRemovalsInFlight / 2);
  // The take-backs' own threads, and helpers for the rest of the places.
  EXPECT_LE(most_threads - before, kTakeBacks + static_cast<int>(kRemovalsInFlight));
  int after = Threads();
  for (const auto until = std::chrono::steady_clock::now() + 5s; after > before && std::chrono::steady_clock::now() < until;
       after = Threads())
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(after, before) << "threads left once every removal has ended";
}

// A removal that throws: no more of its take-back's start, the others' go on, and what it threw is
// thrown to its take-back once those running have ended.
TEST(RemovalsInFlight, ARemovalThatThrowsEndsOnlyItsOwnTakeBack) {
  std::atomic<int> sent{0}, others{0};
  std::thread other([&] { ForEachInFlight(40, [&](size_t) { ++others; std::this_thread::sleep_for(5ms); }); });
  EXPECT_THROW(ForEachInFlight(40,
                               [&](size_t i) {
                                 ++sent;
                                 std::this_thread::sleep_for(5ms);
                                 if (i == 3) throw std::runtime_error("the removal failed oddly");
                               }),
               std::runtime_error);
  other.join();
  EXPECT_LT(sent.load(), 40);
  EXPECT_EQ(others.load(), 40);
}

// A take-back's removals are paced by the second slowest of the last 16 of their kind: one slow
// removal sets no pace, two do until one of them is sixteen removals back; the other kind's pace is
// its own.
TEST(RemovalPace, OneSlowRemovalSetsNoPaceAndTwoDoUntilForgotten) {
  const auto kind = RemovalKind::kApplication;
  for (int i = 0; i < 16; ++i) SawRemoval(kind, 40ms);
  EXPECT_EQ(RemovalTime(kind), 40ms);
  SawRemoval(kind, 2500ms);
  EXPECT_EQ(RemovalTime(kind), 40ms) << "one slow removal";
  SawRemoval(kind, 1500ms);
  EXPECT_EQ(RemovalTime(kind), 1500ms) << "two slow ones";
  EXPECT_LT(RemovalTime(RemovalKind::kResource), 1500ms) << "removals of another kind";
  for (int i = 0; i < 14; ++i) SawRemoval(kind, 30ms);
  EXPECT_EQ(RemovalTime(kind), 1500ms) << "both still among the last 16";
  SawRemoval(kind, 30ms);
  EXPECT_EQ(RemovalTime(kind), 30ms) << "one of them left among the last 16";
}

}  // namespace
