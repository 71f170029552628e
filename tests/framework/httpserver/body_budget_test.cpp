// The budget for request bodies on its own: room is handed out in the order requests came, a
// request whose hold stays small never waits behind a large one, and what cannot fit (alone, or
// beside what the waiting requests hold) is refused instead of waiting for good. And a
// connection's wait for room, which ends only by its own turn or its own time.
#include "framework/httpserver/body_budget.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/httpserver/conn_room.h"

namespace {

using velk::framework::httpserver::BodyBudget;
using velk::framework::httpserver::ConnRoom;
using velk::framework::httpserver::HeadBudget;
using namespace std::chrono_literals;
using Outcome = BodyBudget::Outcome;

// Requests, each with its waiter; waits that do not block tell how they ended.
struct Queued {
  std::mutex mu;
  std::vector<std::string> ended;  // "<name> taken" or "<name> refused", in the order they ended
  std::vector<std::unique_ptr<BodyBudget::Waiter>> waiters;

  BodyBudget::Waiter& Make(const std::string& name, uint64_t ticket) {
    auto w = std::make_unique<BodyBudget::Waiter>();
    w->Begin(ticket);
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
  b.SetLimits(100, 75, 1000);
  Queued q;
  auto& early = q.Make("early", 1);
  ASSERT_TRUE(b.TryTake(early, 90));
  // Each waits for more than is free; the later and larger one was put in line first.
  auto& second = q.Make("second", 3);
  EXPECT_EQ(b.Enqueue(q.Make("third", 4), 50), Outcome::kWaiting);
  EXPECT_EQ(b.Enqueue(second, 40), Outcome::kWaiting);
  EXPECT_EQ(b.Enqueue(q.Make("first", 2), 30), Outcome::kWaiting);
  // Room that is free does not go to one that came after them, nor to one that came later still.
  EXPECT_FALSE(b.TryTake(q.Make("later", 5), 5));
  EXPECT_EQ(b.Enqueue(q.Make("fourth", 6), 5), Outcome::kWaiting);
  // One that came before them does not wait behind them.
  EXPECT_TRUE(b.TryTake(early, 5));
  EXPECT_EQ(b.used(), 95);
  b.GiveAll(early);
  // 30 and 40 fit, 50 not: the fourth waits behind the third although it would fit.
  EXPECT_EQ(q.Ended(), (std::vector<std::string>{"first taken", "second taken"}));
  b.GiveAll(second);
  EXPECT_EQ(q.Ended(), (std::vector<std::string>{"first taken", "second taken", "third taken", "fourth taken"}));
  EXPECT_EQ(b.used(), 85);
  // Nobody waits: room is taken at once again.
  EXPECT_TRUE(b.TryTake(q.Make("seventh", 7), 15));
  EXPECT_FALSE(b.TryTake(q.Make("eighth", 8), 1));
}

TEST(BodyBudget, AUsualRequestPassesALargeOneThatWaitsForTheLargePart) {
  BodyBudget b;
  b.SetLimits(100, 60, 10);
  Queued q;
  auto& holder = q.Make("holder", 1);
  ASSERT_TRUE(b.TryTake(holder, 50));
  EXPECT_EQ(b.Enqueue(q.Make("large", 2), 20), Outcome::kWaiting);
  // A usual one behind it is not held up by the large part...
  EXPECT_TRUE(b.TryTake(q.Make("usual", 3), 10));
  // ...but a large one is: large ones keep their order among themselves.
  EXPECT_FALSE(b.TryTake(q.Make("large too", 4), 15));
  EXPECT_EQ(b.Enqueue(q.Make("later large", 5), 15), Outcome::kWaiting);
  b.Give(holder, 25);
  EXPECT_EQ(q.Ended(), (std::vector<std::string>{"large taken", "later large taken"}));
}

// A request counts as large once its whole hold (a body and what it is decoded into) passes the
// small-hold line, and then all of it counts in the large part. Small ones wait only behind small
// ones, however many large ones wait; a small one short of room holds up every one behind it.
TEST(BodyBudget, SmallHoldsNeverWaitBehindLargeOnes) {
  BodyBudget b;
  b.SetLimits(100, 60, 12);
  Queued q;
  auto& body = q.Make("body", 1);
  ASSERT_TRUE(b.TryTake(body, 9));
  EXPECT_EQ(b.large_used(), 0);
  ASSERT_TRUE(b.TryTake(body, 9));
  EXPECT_EQ(b.large_used(), 18);
  auto& decoding = q.Make("decoding", 2);
  ASSERT_TRUE(b.TryTake(decoding, 40));
  EXPECT_EQ(b.Enqueue(q.Make("large", 3), 14), Outcome::kWaiting);
  EXPECT_FALSE(b.TryTake(q.Make("large behind it", 4), 20));
  for (uint64_t ticket = 5; ticket < 9; ++ticket) EXPECT_TRUE(b.TryTake(q.Make("small", ticket), 8));
  EXPECT_EQ(b.used(), 90);
  EXPECT_EQ(b.Enqueue(q.Make("small short of room", 9), 12), Outcome::kWaiting);
  EXPECT_FALSE(b.TryTake(q.Make("small behind it", 10), 1));
  // The body given back: the large one fits now and goes first, then the small one.
  b.GiveAll(body);
  EXPECT_EQ(q.Ended(), (std::vector<std::string>{"large taken", "small short of room taken"}));
  EXPECT_EQ(b.large_used(), 54);
  EXPECT_EQ(b.used(), 98);
  // Given back below the line, a hold leaves the large part.
  b.Give(decoding, 35);
  EXPECT_EQ(b.large_used(), 14);
  EXPECT_EQ(b.used(), 63);
}

TEST(BodyBudget, WhatCannotFitIsRefusedInsteadOfWaitingForGood) {
  {
    BodyBudget b;
    b.SetLimits(100, 60, 50);
    Queued q;
    // Alone over the whole, or over the large part.
    auto& whole = q.Make("over the whole", 1);
    ASSERT_TRUE(b.TryTake(whole, 30));
    EXPECT_EQ(b.Enqueue(whole, 71), Outcome::kRefused);
    EXPECT_EQ(b.Enqueue(q.Make("over the large part", 2), 61), Outcome::kRefused);
    auto& blocking = q.Make("blocking", 3);
    ASSERT_TRUE(b.TryTake(blocking, 30));
    EXPECT_FALSE(b.Take(blocking, 71, BodyBudget::Clock::now() + 10s));
    EXPECT_EQ(q.Ended(), std::vector<std::string>{});
  }
  BodyBudget b;
  b.SetLimits(100, 60, 100);
  Queued q;
  // Requests that hold part of their bodies while they wait: once together they keep the first
  // out for good (nothing else holds room to give back), the last to come of those holding any
  // gives way.
  auto& a = q.Make("a", 11);
  auto& bb = q.Make("b", 12);
  auto& d = q.Make("d", 14);
  for (auto* w : {&a, &bb, &d}) ASSERT_TRUE(b.TryTake(*w, 20));
  EXPECT_EQ(b.Enqueue(a, 50), Outcome::kWaiting);
  EXPECT_EQ(b.Enqueue(d, 10), Outcome::kWaiting);
  // c holds nothing, so giving way would free nothing.
  auto& c = q.Make("c", 13);
  EXPECT_EQ(b.Enqueue(c, 10), Outcome::kWaiting);
  EXPECT_EQ(q.Ended(), std::vector<std::string>{});
  // b came before d.
  EXPECT_EQ(b.Enqueue(bb, 10), Outcome::kWaiting);
  EXPECT_EQ(q.Ended(), std::vector<std::string>{"d refused"});
  // d's body goes back as it is answered: a and b fit, c waits behind them.
  b.GiveAll(d);
  EXPECT_EQ(q.Ended(), (std::vector<std::string>{"d refused", "a taken", "b taken"}));
  b.GiveAll(a);
  b.GiveAll(bb);
  ASSERT_EQ(q.Ended().back(), "c taken");
  b.GiveAll(c);
  // One that would keep the first waiting out for good is refused at once.
  auto& x = q.Make("x", 20);
  auto& y = q.Make("y", 21);
  ASSERT_TRUE(b.TryTake(x, 60));
  ASSERT_TRUE(b.TryTake(y, 30));
  EXPECT_EQ(b.Enqueue(q.Make("z", 19), 20), Outcome::kWaiting);
  EXPECT_EQ(b.Enqueue(x, 5), Outcome::kWaiting);
  EXPECT_EQ(b.Enqueue(y, 5), Outcome::kRefused);
  EXPECT_EQ(q.Ended(), (std::vector<std::string>{"d refused", "a taken", "b taken", "c taken"}));
}

TEST(BodyBudget, AWaitEndsAtItsDeadlineByWithdrawingOrWhenClosed) {
  BodyBudget b;
  b.SetLimits(100, 75, 1000);
  Queued q;
  auto& holder = q.Make("holder", 1);
  ASSERT_TRUE(b.TryTake(holder, 100));
  // Blocking: refused at its deadline, and its place is given up.
  BodyBudget::Waiter w;
  w.Begin(2);
  const auto start = BodyBudget::Clock::now();
  EXPECT_FALSE(b.Take(w, 10, start + 200ms));
  EXPECT_GE(BodyBudget::Clock::now() - start, 200ms);
  // Withdrawn: not told, and the one behind it moves up.
  auto& first = q.Make("first", 3);
  EXPECT_EQ(b.Enqueue(first, 10), Outcome::kWaiting);
  EXPECT_EQ(b.Enqueue(q.Make("second", 4), 10), Outcome::kWaiting);
  EXPECT_TRUE(b.Withdraw(first));
  EXPECT_FALSE(b.Withdraw(first));
  b.Give(holder, 10);
  EXPECT_EQ(q.Ended(), (std::vector<std::string>{"second taken"}));
  // A blocked wait taken by another thread's give.
  BodyBudget::Waiter blocked;
  blocked.Begin(5);
  auto taken = std::async(std::launch::async, [&] { return b.Take(blocked, 10, BodyBudget::Clock::now() + 30s); });
  EXPECT_EQ(taken.wait_for(100ms), std::future_status::timeout);
  b.Give(holder, 10);
  EXPECT_TRUE(taken.get());
  // Closed: the waiting are refused, and nobody waits any more.
  BodyBudget::Waiter last;
  last.Begin(6);
  auto refused = std::async(std::launch::async, [&] { return b.Take(last, 10, BodyBudget::Clock::now() + 30s); });
  EXPECT_EQ(b.Enqueue(q.Make("third", 7), 10), Outcome::kWaiting);
  EXPECT_EQ(refused.wait_for(100ms), std::future_status::timeout);
  b.Close();
  EXPECT_FALSE(refused.get());
  EXPECT_EQ(q.Ended(), (std::vector<std::string>{"second taken", "third refused"}));
  EXPECT_EQ(b.Enqueue(q.Make("after", 8), 10), Outcome::kRefused);
  EXPECT_EQ(b.used(), 100);
}

// A request that gives back what it holds to wait for more (a decoding that ran short) keeps its
// place: the room it gave back goes to nobody who came after it, and room that comes back later
// goes to it first. Given back apart from its wait, the room went to the later request.
TEST(BodyBudget, RoomGivenBackToWaitForMoreGoesToNobodyBehind) {
  for (bool together : {true, false}) {
    SCOPED_TRACE(together ? "given back as it waits" : "given back, then waiting");
    BodyBudget b;
    b.SetLimits(100, 75, 10);
    Queued q;
    BodyBudget::Waiter holder, first;
    holder.Begin(1);
    first.Begin(2);
    ASSERT_TRUE(b.TryTake(holder, 40));
    ASSERT_TRUE(b.TryTake(first, 30));
    EXPECT_EQ(b.Enqueue(q.Make("later", 3), 30), Outcome::kWaiting);
    BodyBudget::Waiter& later = *q.waiters.back();
    std::future<bool> taken;
    if (together) {
      taken = std::async(std::launch::async, [&] { return b.Take(first, 60, BodyBudget::Clock::now() + 30s, 30); });
    } else {
      b.Give(first, 30);
      taken = std::async(std::launch::async, [&] { return b.Take(first, 60, BodyBudget::Clock::now() + 30s); });
    }
    EXPECT_EQ(taken.wait_for(200ms), std::future_status::timeout);
    if (!together) {
      // The fault the joint call mends: the later request took the room.
      EXPECT_EQ(q.Ended(), std::vector<std::string>{"later taken"});
      b.GiveAll(later);
      b.GiveAll(holder);
      EXPECT_TRUE(taken.get());
      b.GiveAll(first);
      continue;
    }
    EXPECT_TRUE(q.Ended().empty());
    EXPECT_EQ(b.large_used(), 40);
    b.GiveAll(holder);
    EXPECT_TRUE(taken.get());
    EXPECT_EQ(first.holds(), 60);
    EXPECT_TRUE(q.Ended().empty());
    b.GiveAll(first);
    EXPECT_EQ(q.Ended(), std::vector<std::string>{"later taken"});
    b.GiveAll(later);
    EXPECT_EQ(b.used(), 0);
  }
}

// A request served from the line whose body grows in steps keeps its turn, with room for its next
// step: a large request that came after it is not given that room until the turn ends, though it
// fits beside what is held; a small one is. What the line is short of counts the room kept, and
// only the waits that last.
TEST(BodyBudget, ATurnKeptHoldsBackLaterLargeRequestsUntilItEnds) {
  BodyBudget b;
  b.SetLimits(100, 75, 10);
  Queued q;
  auto& holder = q.Make("holder", 1);
  ASSERT_TRUE(b.TryTake(holder, 70));
  auto& stepping = q.Make("stepping", 2);
  stepping.keeps_turn = true;
  EXPECT_EQ(b.Enqueue(stepping, 20), Outcome::kWaiting);
  auto& later = q.Make("later", 3);
  EXPECT_EQ(b.Enqueue(later, 20), Outcome::kWaiting);
  EXPECT_TRUE(b.TryTake(q.Make("small", 4), 5));
  const auto now = BodyBudget::Clock::now().time_since_epoch().count();
  later.until = now + 1'000'000'000;
  EXPECT_EQ(b.Short(now).whole, 75 + 40 - 100);
  EXPECT_EQ(b.Short(now).large, 70 + 40 - 75);
  // Room that comes back after the later one's wait ends is no use to it.
  EXPECT_EQ(b.Short(now + 2'000'000'000).large, 70 + 20 - 75);
  b.Give(holder, 50);
  EXPECT_EQ(q.Ended(), std::vector<std::string>{"stepping taken"});
  EXPECT_EQ(b.Short(now).large, 40 + 20 + 20 - 75);
  // Its next step is not held back by the one behind it.
  EXPECT_TRUE(b.TryTake(stepping, 10));
  EXPECT_EQ(q.Ended(), std::vector<std::string>{"stepping taken"});
  b.EndTurn(stepping);
  EXPECT_EQ(q.Ended(), (std::vector<std::string>{"stepping taken", "later taken"}));
  EXPECT_EQ(b.large_used(), 70);
}

// A turn keeps room only for the step its body can still take: never past the most it may hold.
// A later large request that fits beside that is served at once, and a body that holds its most
// keeps none, so none counts in what the line is short of.
TEST(BodyBudget, ATurnKeepsNoRoomPastTheMostItsBodyMayHold) {
  BodyBudget b;
  b.SetLimits(100, 75, 10);
  Queued q;
  auto& holder = q.Make("holder", 1);
  ASSERT_TRUE(b.TryTake(holder, 60));
  auto& stepping = q.Make("stepping", 2);
  stepping.keeps_turn = true;
  stepping.most = 30;
  EXPECT_EQ(b.Enqueue(stepping, 20), Outcome::kWaiting);
  auto& later = q.Make("later", 3);
  EXPECT_EQ(b.Enqueue(later, 25), Outcome::kWaiting);
  // 20 of the large part held, 20 by the turn and 10 kept for its last step: the later one fits.
  b.Give(holder, 40);
  EXPECT_EQ(q.Ended(), (std::vector<std::string>{"stepping taken", "later taken"}));
  b.GiveAll(later);
  EXPECT_TRUE(b.TryTake(stepping, 10));
  auto& last = q.Make("last", 4);
  EXPECT_EQ(b.Enqueue(last, 45), Outcome::kWaiting);
  const auto now = BodyBudget::Clock::now().time_since_epoch().count();
  EXPECT_EQ(b.Short(now).large, 20 + 30 + 45 - 75);
  b.GiveAll(holder);
  EXPECT_EQ(q.Ended(), (std::vector<std::string>{"stepping taken", "later taken", "last taken"}));
  b.EndTurn(stepping);
  b.GiveAll(stepping);
  b.GiveAll(last);
  EXPECT_EQ(b.used(), 0);
}

// A connection's wait whose time ran out just as its turn came: the tick, already due, runs after
// the turn, and the connection has begun its next wait meanwhile. The tick ends nothing of it.
TEST(ConnRoomWait, ALateTickEndsNoLaterWait) {
  boost::asio::io_context ioc;
  BodyBudget b;
  b.SetLimits(100, 75, 1000);
  HeadBudget heads;
  heads.limit = 100;
  BodyBudget::Waiter holder;
  holder.Begin(b.NextTicket());
  ASSERT_TRUE(b.TryTake(holder, 90));
  auto owner = std::make_shared<int>(0);
  ConnRoom room(b, heads, ioc.get_executor());
  auto now_ns = [] { return BodyBudget::Clock::now().time_since_epoch().count(); };
  room.Begin(0);
  std::vector<std::string> ends;
  std::function<void(bool)> resume = [&](bool taken) {
    ends.push_back(taken ? "taken" : "refused");
    // The next request on the connection waits too, with a time of its own.
    if (ends.size() == 1) {
      EXPECT_EQ(room.body(), 20);
      room.GiveBody();
      room.Begin(0);
      EXPECT_EQ(room.GrowBody(60, 60, now_ns() + std::chrono::nanoseconds(30s).count(), owner, resume),
                ConnRoom::Room::kWaits);
    }
  };
  ASSERT_EQ(room.GrowBody(20, 20, now_ns() + std::chrono::nanoseconds(50ms).count(), owner, resume), ConnRoom::Room::kWaits);
  // The tick is due, and the turn comes, before the loop runs either.
  std::this_thread::sleep_for(100ms);
  b.Give(holder, 40);
  ioc.poll();
  EXPECT_EQ(ends, std::vector<std::string>{"taken"});
  EXPECT_EQ(room.body(), 0);
  // The second wait still stands: room given now goes to it.
  b.GiveAll(holder);
  ioc.poll();
  EXPECT_EQ(ends, (std::vector<std::string>{"taken", "taken"}));
  EXPECT_EQ(room.body(), 60);
  room.GiveBody();
  EXPECT_EQ(b.used(), 0);
}

}  // namespace
