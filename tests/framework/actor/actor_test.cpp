/*
 * These tests drive an actor system through its root context and check what each actor's handler
 * sees and in what order. Handlers run on other threads than the test body, so results come back
 * through a shared journal, atomics, promises or request futures, and a test waits on one of these
 * before it asserts. Where the order of events matters, a promise serves as a gate that holds a
 * handler still while the test fills the mailbox behind it. Further tests cover stopping, dead
 * letters, handlers that throw, and what destroying the system guarantees.
 */
#include "framework/actor/actor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/framework/pool/test_support.h"

using namespace std::chrono_literals;
namespace ac = velk::framework::actor;
namespace lg = velk::framework::logger;
using velk::testing::Eventually;

namespace {

using velk::testing::Journal;

// Turns a message into a journal word: lifecycle messages by type, an int as its digits, a string
// as itself. A message of another type gives "?", so an unexpected one shows up in a journal
// comparison instead of vanishing.
std::string Describe(const std::any& m) {
  if (m.type() == typeid(ac::Started)) return "started";
  if (m.type() == typeid(ac::Stopping)) return "stopping";
  if (m.type() == typeid(ac::Stopped)) return "stopped";
  if (m.type() == typeid(ac::Terminated)) return "terminated";
  if (const auto* i = std::any_cast<int>(&m)) return std::to_string(*i);
  if (const auto* s = std::any_cast<std::string>(&m)) return *s;
  return "?";
}

// The handler holds its own reference to the journal. The fixture's system is destroyed after the
// test body's locals, so a handler may still record during that teardown.
ac::Receive Recorder(std::shared_ptr<Journal> j, std::string name = "") {
  return [j, name](ac::Context& c) { j->Add(name + Describe(c.Message())); };
}

class ActorTest : public ::testing::Test {
 protected:
  // Must stay declared before root_, because members are initialized in declaration order and
  // root_ binds to a reference obtained from this system.
  ac::System sys_;
  ac::RootContext& root_ = sys_.Root();
};

}  // namespace

TEST_F(ActorTest, StartedComesFirstThenMessagesInArrivalOrder) {
  auto j = std::make_shared<Journal>();
  auto pid = root_.Spawn(Recorder(j));
  for (int i = 1; i <= 500; ++i) root_.Send(pid, i);
  // 500 numbers plus the leading "started" make 501 entries.
  ASSERT_TRUE(Eventually([&] { return j->Size() == 501; }));
  auto seen = j->Get();
  EXPECT_EQ(seen[0], "started");
  // "started" takes index 0, so the number i sits at index i.
  for (int i = 1; i <= 500; ++i) ASSERT_EQ(seen[i], std::to_string(i));
}

TEST_F(ActorTest, OneMessageAtATimeWhateverTheSenders) {
  // Inside counts the handlers running at this moment, most keeps the highest such count, and
  // handled tells the test when to stop waiting.
  struct Counts {
    std::atomic<int> inside{0}, most{0}, handled{0};
  };
  auto n = std::make_shared<Counts>();
  auto pid = root_.Spawn([n](ac::Context& c) {
    if (c.Message().type() != typeid(int)) return;
    // Two overlapping handlers would make the second one see 2 here.
    int now = ++n->inside;
    n->most = std::max(n->most.load(), now);
    --n->inside;
    // Counted last, so once the test sees 800 each handler has already stored its contribution to
    // most.
    ++n->handled;
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&] {
      for (int i = 0; i < 200; ++i) root_.Send(pid, i);
    });
  // The threads refer to locals of this test and must end before those go out of scope.
  for (auto& s : senders) s.join();
  ASSERT_TRUE(Eventually([&] { return n->handled.load() == 800; }));
  EXPECT_EQ(n->most.load(), 1);
}

TEST_F(ActorTest, RequestsAreAnsweredThroughTheirFuture) {
  auto pid = root_.Spawn([](ac::Context& c) {
    // Started arrives here too; the cast gives null for it, so only the int request is answered.
    if (const auto* i = std::any_cast<int>(&c.Message())) c.Respond(*i * 2);
  });
  auto got = root_.RequestFuture(pid, 21, 5s).Get();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::any_cast<int>(*got), 42);
}

TEST_F(ActorTest, AnUnansweredRequestTimesOut) {
  // The handler never responds, so only the 20 ms limit can complete the future.
  auto pid = root_.Spawn([](ac::Context&) {});
  auto got = root_.RequestFuture(pid, 1, 20ms).Get();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(ac::ErrTimeout()));
  EXPECT_EQ(got.error().Text(), "future: timeout");
}

TEST_F(ActorTest, ForwardingKeepsTheSenderSoTheChildAnswersTheCaller) {
  // The router never responds itself. It spawns the worker on Started, which precedes any request,
  // so child is set before the first Forward. The worker's Respond reaches the request's future
  // because the forwarded message still carries the original sender.
  auto router = root_.SpawnPrefix(
      [child = ac::PID()](ac::Context& c) mutable {
        if (c.Message().type() == typeid(ac::Started)) {
          child = c.SpawnPrefix(
              [](ac::Context& w) {
                if (const auto* s = std::any_cast<std::string>(&w.Message())) {
                  EXPECT_TRUE(static_cast<bool>(w.Sender()));
                  w.Respond("worker got " + *s);
                }
              },
              "worker");
          return;
        }
        if (c.Message().type() == typeid(std::string)) c.Forward(child);
      },
      "router");
  auto got = root_.RequestFuture(router, std::string("task"), 5s).Get();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::any_cast<std::string>(*got), "worker got task");
}

TEST_F(ActorTest, NamesCarryAUniqueSuffixAndChildrenTheirParentsName) {
  std::promise<std::string> child_id;
  auto a = root_.SpawnPrefix(
      [&](ac::Context& c) {
        if (c.Message().type() == typeid(ac::Started)) child_id.set_value(c.SpawnPrefix([](ac::Context&) {}, "w").Id());
      },
      "any_any");
  auto b = root_.SpawnPrefix([](ac::Context&) {}, "any_any");
  EXPECT_NE(a.Id(), b.Id());
  // A search that may match only at position 0 is a prefix test; what follows the $ varies.
  EXPECT_EQ(a.Id().rfind("any_any$", 0), 0u) << a.Id();
  EXPECT_EQ(child_id.get_future().get().rfind(a.Id() + "/w$", 0), 0u);
}

TEST_F(ActorTest, PoisonIsHandledAfterQueuedMessagesAndStopsChildrenFirst) {
  auto j = std::make_shared<Journal>();
  std::promise<void> gate;
  // A shared future can be copied into the handler, which a plain future cannot.
  auto opened = gate.get_future().share();
  auto parent = root_.Spawn([j, opened](ac::Context& c) {
    const auto& m = c.Message();
    if (m.type() == typeid(ac::Started)) {
      c.Spawn(Recorder(j, "child:"));
      opened.wait();  // hold the mailbox so everything below queues up behind this message
    }
    j->Add(Describe(m));
  });
  // The parent is still inside Started or has not yet begun it, so 1, 2, 3, the poison and 4 line
  // up in that order.
  for (int i = 1; i <= 3; ++i) root_.Send(parent, i);
  auto stopped = root_.PoisonFuture(parent, 5s);
  root_.Send(parent, 4);  // after the stop request: never handled
  gate.set_value();
  ASSERT_TRUE(stopped.Get().has_value());
  auto seen = j->Get();
  std::vector<std::string> parent_seen, child_seen;
  // Parent and child write to the same journal and their entries may interleave, so each sequence
  // is compared separately.
  for (const auto& s : seen) (s.rfind("child:", 0) == 0 ? child_seen : parent_seen).push_back(s);
  // "terminated" is the news of the child's end, and it falls between the parent's own "stopping"
  // and "stopped".
  EXPECT_EQ(parent_seen, (std::vector<std::string>{"started", "1", "2", "3", "stopping", "terminated", "stopped"}));
  EXPECT_EQ(child_seen, (std::vector<std::string>{"child:started", "child:stopping", "child:stopped"}));
  // The child has stopped before the parent's own "stopped".
  EXPECT_EQ(seen.back(), "stopped");
}

TEST_F(ActorTest, RequestsToAStoppedActorAreDeadLetters) {
  auto sink = std::make_shared<lg::MemorySink>();
  // Installed before the request, so that the dead letter's log line lands in memory.
  lg::SetDefault(lg::Logger(sink, lg::Level::Debug));
  auto pid = root_.Spawn([](ac::Context& c) {
    if (c.Message().type() == typeid(int)) c.Respond(1);
  });
  ASSERT_TRUE(root_.PoisonFuture(pid, 5s).Get().has_value());
  auto got = root_.RequestFuture(pid, 1, 5s).Get();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(ac::ErrDeadLetter()));
  // A second stop request of a stopped actor completes at once.
  EXPECT_TRUE(root_.PoisonFuture(pid, 5s).Get().has_value());
  auto lines = sink->Lines();
  lg::SetDefault(lg::Logger(lg::StdoutSink(), lg::Level::Info));
  // The single line belongs to the request; the repeated stop logs nothing.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[DeadLetter]"), std::string::npos) << lines[0];
}

TEST_F(ActorTest, AnImmediateStopAnswersQueuedRequestsAsDeadLetters) {
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  auto pid = root_.Spawn([opened](ac::Context& c) {
    if (c.Message().type() == typeid(int)) {
      opened.wait();
      c.Respond(std::string("answered"));
    }
  });
  auto first = root_.RequestFuture(pid, 1, 5s);
  auto second = root_.RequestFuture(pid, 2, 5s);
  // Sent while the gate is closed. The actor cannot get past the first request before the stop is
  // in place, so the second is certain to go unhandled.
  root_.Stop(pid);
  gate.set_value();
  // The message being handled finishes; the queued one is never handled.
  auto a = first.Get();
  auto b = second.Get();
  // The stop may also arrive before the actor has picked up the first request, so either outcome
  // is accepted for it.
  if (a.has_value()) {
    EXPECT_EQ(std::any_cast<std::string>(*a), "answered");
  }
  ASSERT_FALSE(b.has_value());
  EXPECT_TRUE(b.error().Is(ac::ErrDeadLetter()));
}

TEST_F(ActorTest, AFailingHandlerIsLoggedAndTheActorGoesOn) {
  auto sink = std::make_shared<lg::MemorySink>();
  lg::SetDefault(lg::Logger(sink, lg::Level::Debug));
  auto pid = root_.Spawn([](ac::Context& c) {
    if (const auto* i = std::any_cast<int>(&c.Message())) {
      if (*i == 0) throw std::runtime_error("broken");
      c.Respond(*i);
    }
  });
  root_.Send(pid, 0);
  // Messages are handled in order, so an answer to 5 proves that the actor outlived the exception
  // thrown for 0.
  auto got = root_.RequestFuture(pid, 5, 5s).Get();
  auto lines = sink->Lines();
  lg::SetDefault(lg::Logger(lg::StdoutSink(), lg::Level::Info));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::any_cast<int>(*got), 5);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("broken"), std::string::npos);
}

TEST_F(ActorTest, RootHeadersTravelWithTheMessageAndTheCurrentActorIsKnown) {
  auto root = root_.WithHeaders({{"frameworkVersion", "v0.2.100"}});
  std::promise<std::pair<std::string, bool>> got;
  auto pid = root.Spawn([&](ac::Context& c) {
    // The type check also keeps set_value to one call, since a promise throws on a second.
    if (c.Message().type() == typeid(int)) got.set_value({c.MessageHeader("frameworkVersion"), ac::Current() == c.Self()});
  });
  root.Send(pid, 1);
  auto [header, current] = got.get_future().get();
  EXPECT_EQ(header, "v0.2.100");
  EXPECT_TRUE(current);
  // The test's own thread is not running a handler, so it has no current actor.
  EXPECT_FALSE(static_cast<bool>(ac::Current()));
}

TEST(Actors, IdleActorsHoldNoThreads) {
  // Taken before the system exists, so its threads count as growth.
  const int base = velk::testing::ThreadCount();
  ac::SystemOptions opts;
  // A short expiry lets idle workers retire well within the 10 s wait below.
  opts.workerExpiry = 20ms;
  ac::System sys(opts);
  auto& root_ = sys.Root();
  std::vector<ac::PID> pids;
  for (int i = 0; i < 200; ++i) pids.push_back(root_.Spawn([](ac::Context&) {}));
  for (auto& p : pids) root_.Send(p, 1);
  // Mailbox turns run on the dispatcher's workers, which retire when idle.
  EXPECT_TRUE(Eventually([&] { return velk::testing::ThreadCount() <= base + 1; }, 10s))
      << velk::testing::ThreadCount() << " vs " << base;
}

TEST_F(ActorTest, AParentPoisonsAChildAndHearsOfItsEnd) {
  auto j = std::make_shared<Journal>();
  std::promise<std::string> ended;
  std::promise<ac::PID> child_pid;
  auto parent = root_.Spawn([&, j, child = ac::PID()](ac::Context& c) mutable {
    const auto& m = c.Message();
    if (m.type() == typeid(ac::Started)) {
      child = c.Spawn(Recorder(j));
      child_pid.set_value(child);
    } else if (m.type() == typeid(std::string)) {
      c.Poison(child);
    } else if (const auto* t = std::any_cast<ac::Terminated>(&m)) {
      ended.set_value(t->who.Id());
    }
  });
  auto child = child_pid.get_future().get();
  for (int i = 1; i <= 3; ++i) root_.Send(child, i);
  // Sent after 1 to 3 are already in the child's mailbox, so the parent's poison queues behind
  // them.
  root_.Send(parent, std::string("drain"));
  EXPECT_EQ(ended.get_future().get(), child.Id());
  // Safe to compare once the parent has heard of the end, as the child records "stopped" before
  // that.
  EXPECT_EQ(j->Get(), (std::vector<std::string>{"started", "1", "2", "3", "stopping", "stopped"}));
  ASSERT_TRUE(root_.PoisonFuture(parent, 5s).Get().has_value());
}

TEST(Actors, DestroyingTheSystemWaitsForHandlersInProgressAndRunsNoMore) {
  auto sys = std::make_unique<ac::System>();
  struct Shared {
    std::promise<void> gate;
    std::latch entered{1};
    std::atomic<int> started{0}, finished{0};
  };
  auto sh = std::make_shared<Shared>();
  auto opened = sh->gate.get_future().share();
  auto pid = sys->Root().Spawn([sh, opened](ac::Context& c) {
    if (c.Message().type() != typeid(int)) return;
    ++sh->started;
    sh->entered.count_down();
    opened.wait();
    ++sh->finished;
  });
  sys->Root().Send(pid, 1);
  sys->Root().Send(pid, 2);
  // Destruction must begin with a handler inside, or there would be nothing to wait for.
  sh->entered.wait();
  // The reset blocks until the handler returns, so it needs a thread of its own while this one
  // opens the gate.
  auto destroyed = std::async(std::launch::async, [&] { sys.reset(); });
  EXPECT_EQ(destroyed.wait_for(20ms), std::future_status::timeout);  // held by the running handler
  sh->gate.set_value();
  destroyed.get();
  // Whether the second message slipped in before the system began closing depends on timing;
  // what is certain is that no handler is left running or starts afterwards.
  const int started = sh->started.load();
  EXPECT_GE(started, 1);
  EXPECT_EQ(sh->finished.load(), started);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(sh->started.load(), started);
}
