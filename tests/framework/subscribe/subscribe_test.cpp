/*
 * Tests an event bus that hands each published action to the handlers subscribed to its type, on
 * scheduler workers and not on the publisher's thread. Handlers leave traces in a journal, in
 * counters or in the captured log, and the test thread polls these with Eventually, or waits on a
 * promise, before it checks results. The recorders are held by shared_ptr, so a handler keeps
 * alive whatever it writes to.
 */
#include "framework/subscribe/subscribe.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "framework/actor/actor.h"
#include "tests/framework/pool/test_support.h"
#include "tests/framework/tasking/worker_order.h"

using namespace std::chrono_literals;
namespace sb = velk::framework::subscribe;
namespace ac = velk::framework::actor;
namespace lg = velk::framework::logger;
using velk::Error;
using velk::Status;
using velk::testing::Eventually;

enum class Kind : int { A = 0, B = 1, C = 2 };
enum class Nothing : int {};

template <>
struct sb::ActionTraits<Kind> {
  static constexpr int Count = 3;
  // Adds the enum value to 'A', so Kind::B (1) gives "B". This letter appears in the error text of
  // a failed delivery.
  static std::string Text(Kind k) { return std::string(1, static_cast<char>('A' + static_cast<int>(k))); }
};
template <>
struct sb::ActionTraits<Nothing> {
  // Zero values leave nothing to subscribe to, so building a subscriber for this type must fail.
  static constexpr int Count = 0;
  static std::string Text(Nothing) { return ""; }
};

namespace {

struct Event final : sb::Action<Kind> {
  Event(Kind k, int n) : kind(k), seq(n) {}
  Kind Type() const override { return kind; }
  // Ends up as the req field of the failure record: Ev(Kind::B) is logged as {"seq":0}.
  lg::Value LogValue() const override { return lg::Value::Group({lg::Int("seq", seq)}); }
  Kind kind;
  int seq;
};

sb::ActionPtr<Kind> Ev(Kind k, int n = 0) { return std::make_shared<Event>(k, n); }
// The cast is unchecked and holds only because the events published here all come from Ev.
int Seq(const sb::ActionPtr<Kind>& a) { return static_cast<const Event&>(*a).seq; }

class BusTest : public velk::testing::LogCapture {
 protected:
  std::shared_ptr<sb::Subscriber<Kind>> Make(const sb::SubscriberConfig* cfg) {
    auto b = sb::NewEventSubscriber<Kind>(cfg);
    EXPECT_TRUE(b.has_value());
    return *b;
  }
};

using Seen = velk::testing::Journal;

}  // namespace

TEST_F(BusTest, WithoutSettingsTenWorkersAndOneRetry) {
  auto bus = Make(nullptr);
  auto seen = std::make_shared<Seen>();
  auto attempts = std::make_shared<std::atomic<int>>(0);
  // Sized for sequence numbers 0 to 10. Each event writes its own element, so the workers need no
  // lock.
  auto worker_of = std::make_shared<std::vector<std::string>>(11);
  ASSERT_TRUE(bus->Subscribe(Kind::A, [seen, worker_of](const sb::ActionPtr<Kind>& a) -> Status {
                   (*worker_of)[static_cast<size_t>(Seq(a))] = ac::Current().Id();  // one slot per event
                   // Added after the slot is written, so a journal size of 11 means the slots are
                   // filled.
                   seen->Add("");
                   return {};
                 }).has_value());
  ASSERT_TRUE(bus->Subscribe(Kind::B, [attempts](const sb::ActionPtr<Kind>&) -> Status {
                   ++*attempts;
                   return velk::Fail("boom");
                 }).has_value());
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(bus->Publish(Ev(Kind::A, i)).has_value());
  ASSERT_TRUE(Eventually([&] { return seen->Size() == 11; }));
  // The turn starts at the second worker: events 0 to 8 go to indexes 1 to 9, event 9 to index 0,
  // and event 10 is back at 1.
  EXPECT_EQ(velk::testing::WorkerIndexes(*worker_of), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1}));

  ASSERT_TRUE(bus->Publish(Ev(Kind::B)).has_value());
  ASSERT_TRUE(Eventually([&] { return Count("tasking execute failed") == 1; }));
  // The first run plus one retry. Each attempt logs its own line, while giving up is logged once
  // for the event.
  EXPECT_EQ(attempts->load(), 2);
  EXPECT_EQ(Count("handing the event failed"), 2u);
  auto failed = Lines("tasking execute failed")[0];
  EXPECT_NE(failed.find("\"error\":\"handing the event B failed: boom\""), std::string::npos) << failed;
  EXPECT_NE(failed.find("\"req\":{\"seq\":0}"), std::string::npos) << failed;
}

TEST_F(BusTest, ATypeWithoutValuesIsRefused) {
  auto b = sb::NewEventSubscriber<Nothing>();
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().Text(), "the action must at least one action defined");
}

TEST_F(BusTest, OnlyKnownTypesCanBeSubscribed) {
  auto bus = Make(nullptr);
  auto ok = [](const sb::ActionPtr<Kind>&) -> Status { return {}; };
  for (int t : {0, 1, 2}) EXPECT_TRUE(bus->Subscribe(static_cast<Kind>(t), ok).has_value()) << t;
  // Count is 3, so 3 is the first value past the range and -1 the first below it.
  for (int t : {3, -1}) {
    auto st = bus->Subscribe(static_cast<Kind>(t), ok);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), "action type " + std::to_string(t) + " is invalid");
  }
}

TEST_F(BusTest, TheFirstFailingHandlerStopsTheRunAndWithoutRetryItIsGivenUpAtOnce) {
  sb::SubscriberConfig cfg{1, 0, 0ms, false};
  auto bus = Make(&cfg);
  auto seen = std::make_shared<Seen>();
  bus->Subscribe(Kind::C, [seen](const sb::ActionPtr<Kind>&) -> Status {
    seen->Add("first");
    return velk::Fail("first failed");
  });
  bus->Subscribe(Kind::C, [seen](const sb::ActionPtr<Kind>&) -> Status {
    seen->Add("second");
    return {};
  });
  ASSERT_TRUE(bus->Publish(Ev(Kind::C)).has_value());
  ASSERT_TRUE(Eventually([&] { return Count("tasking execute failed") == 1; }));
  // Handlers run in the order they subscribed and the first error ends the run, so the second one
  // is not reached.
  EXPECT_EQ(seen->Get(), (std::vector<std::string>{"first"}));
  auto info = Lines("handing the event failed");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_NE(info[0].find("\"level\":\"INFO\""), std::string::npos) << info[0];
  EXPECT_NE(info[0].find("\"action\":2,\"error\":\"first failed\""), std::string::npos) << info[0];
}

TEST_F(BusTest, OneWorkerDeliversInPublishOrderOffThePublishersThread) {
  sb::SubscriberConfig cfg{1, 0, 0ms, false};
  auto bus = Make(&cfg);
  auto seen = std::make_shared<Seen>();
  const auto publisher = std::this_thread::get_id();
  auto on_publisher = std::make_shared<std::atomic<int>>(0);
  auto record = [seen, publisher, on_publisher](const sb::ActionPtr<Kind>& a) -> Status {
    if (std::this_thread::get_id() == publisher) ++*on_publisher;
    seen->Add(sb::ActionTraits<Kind>::Text(a->Type()) + std::to_string(Seq(a)));
    return {};
  };
  bus->Subscribe(Kind::A, record);
  bus->Subscribe(Kind::B, record);
  std::vector<std::string> want;
  for (int i = 0; i < 40; ++i) {
    // Gives B0, A1, A2, B3 and so on. Mixing two types shows that order holds across types, not
    // just within one.
    Kind k = i % 3 == 0 ? Kind::B : Kind::A;
    bus->Publish(Ev(k, i));
    want.push_back(sb::ActionTraits<Kind>::Text(k) + std::to_string(i));
  }
  bus->Publish(Ev(Kind::C, 99));  // no handler: succeeds silently
  ASSERT_TRUE(Eventually([&] { return seen->Size() == 40; }));
  EXPECT_EQ(seen->Get(), want);
  EXPECT_EQ(on_publisher->load(), 0);
  EXPECT_EQ(Count("tasking execute failed"), 0u);
}

TEST_F(BusTest, DebugRecordsOnlyWhenAskedFor) {
  for (bool on : {false, true}) {
    sink_->Clear();
    sb::SubscriberConfig cfg{1, 0, 0ms, on};
    auto bus = Make(&cfg);
    // A promise can be set only once; one event without retries keeps to that.
    auto done = std::make_shared<std::promise<void>>();
    bus->Subscribe(Kind::A, [done](const sb::ActionPtr<Kind>&) -> Status {
      done->set_value();
      return {};
    });
    bus->Publish(Ev(Kind::A, 5));
    done->get_future().wait();
    // With debug off this holds at once, the promise having shown that the handler ran. With debug
    // on the record is awaited, as it need not be there yet.
    ASSERT_TRUE(Eventually([&] { return !on || Count("loop handlers of event") == 1; }));
    EXPECT_EQ(Count("action is publish to scheduler"), on ? 1u : 0u);
    EXPECT_EQ(Count("loop handlers of event"), on ? 1u : 0u);
    if (on) {
      EXPECT_NE(Lines("loop handlers of event")[0].find("\"action\":0,\"handlers\":1"), std::string::npos);
    }
  }
}

TEST_F(BusTest, AClosedBusRefusesPublishAndSubscribe) {
  auto bus = Make(nullptr);
  EXPECT_TRUE(bus->Close().has_value());
  // Closing twice is allowed and succeeds both times.
  EXPECT_TRUE(bus->Close().has_value());
  auto p = bus->Publish(Ev(Kind::A));
  ASSERT_FALSE(p.has_value());
  EXPECT_TRUE(p.error().Is(sb::ErrSubscriberClosed()));
  auto s = bus->Subscribe(Kind::A, [](const sb::ActionPtr<Kind>&) -> Status { return {}; });
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "subscriber is closed");
}
