// The budget for request bodies on its own: room is handed out in the order requests came, a usual
// request passes a large one that waits only for the large part, and what cannot fit (alone, or
// beside what the waiting requests hold) is refused instead of waiting for good.
#include "framework/httpserver/body_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using velk::framework::httpserver::BodyBudget;
using namespace std::chrono_literals;
using Outcome = BodyBudget::Outcome;

// Waits that do not block, each telling how it ended.
struct Queued {
  std::mutex mu;
  std::vector<std::string> ended;  // "<name> taken" or "<name> refused", in the order they ended
  std::vector<std::unique_ptr<BodyBudget::Waiter>> waiters;

  BodyBudget::Waiter& Make(const std::string& name, uint64_t ticket, int64_t holds = 0) {
    auto w = std::make_unique<BodyBudget::Waiter>();
    w->ticket = ticket;
    w->holds = holds;
    w->done = [this, name](bool taken) {
      std::lock_guard lk(mu);
      ended.push_back(name + (taken ? " taken" : " refused"));
    };
    waiters.push_back(std::move(w));
    return *waiters.back();
  }
  std::vector<std::string> Ended() {
    std::lock_guard lk(mu);
    return ended;
  }
};

TEST(BodyBudget, RoomGoesToWaitingRequestsInTheOrderTheyCame) {
  BodyBudget b;
  b.SetLimits(100, 75);
  Queued q;
  ASSERT_TRUE(b.TryTake(1, 90, 0));
  // Each waits for more than is free; the later and larger one was put in line first.
  EXPECT_EQ(b.Enqueue(q.Make("third", 4), 50, 0), Outcome::kWaiting);
  EXPECT_EQ(b.Enqueue(q.Make("second", 3), 40, 0), Outcome::kWaiting);
  EXPECT_EQ(b.Enqueue(q.Make("first", 2), 30, 0), Outcome::kWaiting);
  // Room that is free does not go to one that came after them, nor to one that came later still.
  EXPECT_FALSE(b.TryTake(5, 5, 0));
  EXPECT_EQ(b.Enqueue(q.Make("fourth", 6), 5, 0), Outcome::kWaiting);
  // One that came before them does not wait behind them.
  EXPECT_TRUE(b.TryTake(1, 5, 0));
  EXPECT_EQ(b.used(), 95);
  b.Give(95);
  // 30 and 40 fit, 50 not: the fourth waits behind the third although it would fit.
  EXPECT_EQ(q.Ended(), (std::vector<std::string>{"first taken", "second taken"}));
  b.Give(40);
  EXPECT_EQ(q.Ended(), (std::vector<std::string>{"first taken", "second taken", "third taken", "fourth taken"}));
  EXPECT_EQ(b.used(), 85);
  // Nobody waits: room is taken at once again.
  EXPECT_TRUE(b.TryTake(7, 15, 0));
  EXPECT_FALSE(b.TryTake(8, 1, 0));
}

TEST(BodyBudget, AUsualRequestPassesALargeOneThatWaitsForTheLargePart) {
  BodyBudget b;
  b.SetLimits(100, 60);
  Queued q;
  ASSERT_TRUE(b.TryTake(1, 50, 50));
  EXPECT_EQ(b.Enqueue(q.Make("large", 2), 20, 20), Outcome::kWaiting);
  // A usual one behind it is not held up by the large part...
  EXPECT_TRUE(b.TryTake(3, 10, 0));
  // ...but a large one is: large ones keep their order among themselves.
  EXPECT_FALSE(b.TryTake(4, 5, 5));
  EXPECT_EQ(b.Enqueue(q.Make("later large", 5), 5, 5), Outcome::kWaiting);
  b.Give(15, 15);
  EXPECT_EQ(q.Ended(), (std::vector<std::string>{"large taken", "later large taken"}));
}

TEST(BodyBudget, WhatCannotFitIsRefusedInsteadOfWaitingForGood) {
  BodyBudget b;
  b.SetLimits(100, 60);
  Queued q;
  // Alone over the whole, or over the large part.
  EXPECT_EQ(b.Enqueue(q.Make("over the whole", 1, 30), 71, 0), Outcome::kRefused);
  EXPECT_EQ(b.Enqueue(q.Make("over the large part", 2), 61, 61), Outcome::kRefused);
  EXPECT_FALSE(b.Take(q.Make("blocking", 3, 30), 71, 0, BodyBudget::Clock::now() + 10s));
  // Requests that hold part of their bodies while they wait: once together they keep the first
  // out for good (nothing else holds room to give back), the last to come of those holding any
  // gives way.
  ASSERT_TRUE(b.TryTake(10, 60, 0));  // the bodies of a, b and d so far
  EXPECT_EQ(b.Enqueue(q.Make("a", 11, 20), 50, 0), Outcome::kWaiting);
  EXPECT_EQ(b.Enqueue(q.Make("d", 14, 20), 10, 0), Outcome::kWaiting);
  // c holds nothing, so giving way would free nothing.
  EXPECT_EQ(b.Enqueue(q.Make("c", 13, 0), 10, 0), Outcome::kWaiting);
  EXPECT_EQ(q.Ended(), std::vector<std::string>{});
  // b came before d.
  EXPECT_EQ(b.Enqueue(q.Make("b", 12, 20), 10, 0), Outcome::kWaiting);
  EXPECT_EQ(q.Ended(), std::vector<std::string>{"d refused"});
  // d's body goes back as it is answered: a and b fit, c waits behind them.
  b.Give(20);
  EXPECT_EQ(q.Ended(), (std::vector<std::string>{"d refused", "a taken", "b taken"}));
  // One that would keep the first waiting out for good is refused at once.
  EXPECT_EQ(b.Enqueue(q.Make("e", 15, 95), 5, 0), Outcome::kRefused);
}

TEST(BodyBudget, AWaitEndsAtItsDeadlineByWithdrawingOrWhenClosed) {
  BodyBudget b;
  b.SetLimits(100, 75);
  Queued q;
  ASSERT_TRUE(b.TryTake(1, 100, 0));
  // Blocking: refused at its deadline, and its place is given up.
  BodyBudget::Waiter w;
  w.ticket = 2;
  const auto start = BodyBudget::Clock::now();
  EXPECT_FALSE(b.Take(w, 10, 0, start + 200ms));
  EXPECT_GE(BodyBudget::Clock::now() - start, 200ms);
  // Withdrawn: not told, and the one behind it moves up.
  auto& first = q.Make("first", 3);
  EXPECT_EQ(b.Enqueue(first, 10, 0), Outcome::kWaiting);
  EXPECT_EQ(b.Enqueue(q.Make("second", 4), 10, 0), Outcome::kWaiting);
  EXPECT_TRUE(b.Withdraw(first));
  EXPECT_FALSE(b.Withdraw(first));
  b.Give(10);
  EXPECT_EQ(q.Ended(), (std::vector<std::string>{"second taken"}));
  // A blocked wait taken by another thread's give.
  BodyBudget::Waiter blocked;
  blocked.ticket = 5;
  auto taken = std::async(std::launch::async, [&] { return b.Take(blocked, 10, 0, BodyBudget::Clock::now() + 30s); });
  EXPECT_EQ(taken.wait_for(100ms), std::future_status::timeout);
  b.Give(10);
  EXPECT_TRUE(taken.get());
  // Closed: the waiting are refused, and nobody waits any more.
  BodyBudget::Waiter last;
  last.ticket = 6;
  auto refused = std::async(std::launch::async, [&] { return b.Take(last, 10, 0, BodyBudget::Clock::now() + 30s); });
  EXPECT_EQ(b.Enqueue(q.Make("third", 7), 10, 0), Outcome::kWaiting);
  EXPECT_EQ(refused.wait_for(100ms), std::future_status::timeout);
  b.Close();
  EXPECT_FALSE(refused.get());
  EXPECT_EQ(q.Ended(), (std::vector<std::string>{"second taken", "third refused"}));
  EXPECT_EQ(b.Enqueue(q.Make("after", 8), 10, 0), Outcome::kRefused);
  EXPECT_EQ(b.used(), 100);
}

}  // namespace
