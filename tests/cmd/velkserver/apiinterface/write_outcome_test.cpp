// What an API-interface create answers is what it stored, through the real server over a relay in
// front of this process's database: a batch whose write fails part-way stores none of its rows and
// takes back every resource, and a create whose COMMIT was answered in time answers its result,
// however long the removal of its claims takes afterwards. What creates answered past their limit
// made goes back, a large batch's on a slow link too, and a late create's at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/json/parse.hpp>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/velkserver/internal/config/config.h"
#include "framework/database/database.h"
#include "tests/cmd/velkserver/apiinterface/claims.h"
#include "tests/cmd/velkserver/apiinterface/relayed_creates.h"
#include "tests/cmd/velkserver/apiinterface/resource_store.h"
#include "tests/support/mysql/short_lock_waits.h"
#include "tests/support/mysql/tcp_relay.h"
#include "tests/support/mysql/test_database.h"
#include "tests/support/server/server_fixture.h"

namespace {

using namespace std::chrono_literals;
using velk::test::apiinterface::ResourceStore;
using velk::testing::HttpReply;
using velk::testing::TestServer;
using Clock = std::chrono::steady_clock;

std::string Interface(const std::string& name) {
  return R"({"name":")" + name + R"(","api_path":"/)" + name +
         R"(","api_method":"GET","create_by_user_id":7,"create_by_user_name":"a"})";
}

// The answer's code; -1 for an answer that is no JSON envelope (the server ran out of time).
int64_t Code(const HttpReply& r) {
  if (r.status != 200) return -1;
  return boost::json::parse(r.body).at("code").to_number<int64_t>();
}

int64_t Rows() {
  int64_t n = -1;
  EXPECT_TRUE(velk::test::mysql::TestDatabase::Shared()
                  .Handle()
                  ->QueryRowxContext(velk::Context::Background(), "SELECT COUNT(*) FROM api_interface")
                  .Scan({&n}));
  return n;
}

using WriteOutcome = velk::test::apiinterface::RelayedCreates;

// A session beside the server holds the row of the batch's sixth interface (under the id its
// resource was just given), so that the insert of that row waits for it and runs out of time
// (2 s): the server undoes that one statement only, and the batch's transaction is still open.
TEST_F(WriteOutcome, ABatchWhoseWriteFailsPartWayStoresNothingAndTakesEveryResourceBack) {
  velk::test::mysql::ShortLockWaits(relay_, 2);
  TestServer server = Relayed(0, 30000ms);
  ASSERT_TRUE(server.ok()) << server.error();
  auto opened = velk::framework::database::NewDatabase(velk::test::mysql::TestDatabase::Shared().Config());
  ASSERT_TRUE(opened) << opened.error().Text();
  auto other = (*opened)->Begin();
  ASSERT_TRUE(other) << other.error().Text();

  std::string batch = R"({"api_interfaces":[)";
  for (int i = 1; i <= 12; ++i) batch += (i > 1 ? "," : "") + Interface("item-" + std::to_string(i));
  batch += "]}";
  store_.BeforeBatchAnswer([&](const std::string& code) {
    if (code != ResourceStore::Code("item-6")) return;
    auto made = store_.OfName("item-6");
    ASSERT_TRUE(made);
    ASSERT_TRUE((*other)->ExecContext(velk::Context::Background(), "INSERT INTO api_interface (id, name) VALUES (?, ?)",
                                      {made->id(), std::string("held")}));
  });
  velk::testing::HttpClient client(server.Port());
  const HttpReply r = client.Post("/api/v2/application/apiinterface/create/batch", batch);
  store_.BeforeBatchAnswer(nullptr);
  EXPECT_TRUE((*other)->Rollback());
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_NE(Code(r), 0) << r.body;
  EXPECT_EQ(Rows(), 0) << "the rows before the sixth were stored";
  EXPECT_TRUE(store_.Ids().empty()) << store_.Ids().size() << " resources stay";

  // Nothing of it stayed: the batch again stores every interface.
  const HttpReply again = client.Post("/api/v2/application/apiinterface/create/batch", batch);
  EXPECT_EQ(Code(again), 0) << again.body;
  EXPECT_EQ(Rows(), 12);
  EXPECT_EQ(store_.Ids().size(), 12u);
}

// The removal of the create's claim waits 4 s on its way to the database, past the create's 3 s
// limit: the create answers what it stored all the same. Its backend answers at once, or near the
// limit while every round trip to the database takes 20 ms more.
TEST_F(WriteOutcome, ACreateWhoseCommitWasAnsweredInTimeAnswersItsResult) {
  struct Case {
    const char* name;
    std::chrono::milliseconds link;  // added to each round trip to the database
    std::chrono::milliseconds left;  // of the limit when the backend answers; zero: it answers at once
  };
  const Case cases[] = {{"backend at once", 0ms, 0ms}, {"backend near the limit, far database", 20ms, 700ms}};
  constexpr auto kLimit = 3000ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("answered-") + (c.left.count() > 0 ? "late" : "soon");
    velk::test::mysql::TcpRelay relay(velk::test::mysql::TestDatabase::Shared().server().host,
                                      velk::test::mysql::TestDatabase::Shared().server().port);
    ASSERT_TRUE(relay.ok());
    TestServer server({.backends = &backends_,
                       .configure = [&relay](velk::config::Config& cfg) { cfg.Database.Port = relay.Port(); },
                       .timeout = kLimit});
    ASSERT_TRUE(server.ok()) << server.error();
    relay.Delay(c.link);
    relay.SlowDown("DELETE FROM create_claim", 4000ms);
    auto sent = Clock::now();
    if (c.left.count() > 0)
      store_.BeforeCreate([&](const std::string&) { std::this_thread::sleep_until(sent + kLimit - c.left); });
    velk::testing::HttpClient client(server.Port());
    sent = Clock::now();
    const HttpReply r = client.Post("/api/v2/application/apiinterface/create", Interface(name));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    store_.BeforeCreate(nullptr);
    EXPECT_EQ(Code(r), 0) << r.status << " " << r.body << " after " << took.count() << " ms";
    EXPECT_TRUE(store_.OfName(name));
    EXPECT_EQ(Rows(), 1);
    EXPECT_TRUE(velk::test::claims::WaitUntilFree(*velk::test::mysql::TestDatabase::Shared().Handle(),
                                                  velk::test::claims::kInterfaceName, name, 20s))
        << "the claim is removed after the answer";
    relay.SlowDown("DELETE FROM create_claim", 0ms);
    ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec("DELETE FROM api_interface"));
  }
}

std::string Batch(const std::string& prefix, int items) {
  std::string batch = R"({"api_interfaces":[)";
  for (int i = 0; i < items; ++i) batch += (i > 0 ? "," : "") + Interface(prefix + std::to_string(i));
  return batch + "]}";
}

// Waits up to `limit` until the backend holds no resource; answers whether it came to that.
bool WaitUntilNoResource(ResourceStore& store, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (!store.Ids().empty() && Clock::now() < until) std::this_thread::sleep_for(50ms);
  return store.Ids().empty();
}

// Batches on a link 30 ms a round trip. One of 1,200 interfaces, given 25 s, is answered past its
// limit: its backend answers at once (its rows cannot be written in the time left) or only after
// the limit. Its take-back reads the rows of 1,200 resources, which one read after another would
// not finish within their one 30 s budget, and removes each: every resource goes, no row stays.
// One of 300 whose 60 s limit leaves its write room is served.
TEST_F(WriteOutcome, BatchesOnASlowLinkEndWithTheirRowsOrWithoutTheirResources) {
  struct Case {
    const char* name;
    int items;
    std::chrono::milliseconds limit;
    bool late;    // the backend answers after the limit
    bool served;  // its write has room
  };
  const Case cases[] = {{"backend at once", 1200, 25000ms, false, false},
                        {"backend after the limit", 1200, 25000ms, true, false},
                        {"a limit with room", 300, 60000ms, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server = Relayed(0, c.limit);
    ASSERT_TRUE(server.ok()) << server.error();
    relay_.Delay(30ms);
    const int made_before = store_.Made();
    const auto sent = Clock::now();
    std::atomic<int64_t> reached_ms{-1};
    store_.BeforeBatchAnswer([&](const std::string&) {
      int64_t none = -1;
      reached_ms.compare_exchange_strong(
          none, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count());
      if (c.late) std::this_thread::sleep_until(sent + c.limit + 1s);
    });
    velk::testing::HttpClient client(server.Port());
    const HttpReply r = client.Post("/api/v2/application/apiinterface/create/batch",
                                    Batch(std::to_string(c.items) + (c.late ? "-late-" : "-soon-"), c.items));
    const auto answered = Clock::now();
    // What the batch made is what the take-back has to remove.
    ASSERT_EQ(store_.Made() - made_before, c.items) << "the batch reached the backend at " << reached_ms.load() << " ms";
    if (c.served) {
      EXPECT_EQ(Code(r), 0) << r.status << " " << r.body;
      EXPECT_EQ(Rows(), c.items);
      EXPECT_EQ(store_.Ids().size(), static_cast<size_t>(c.items));
    } else {
      EXPECT_NE(Code(r), 0) << r.status << " " << r.body;
      const bool none = WaitUntilNoResource(store_, 150s);
      EXPECT_TRUE(none) << store_.Ids().size() << " of " << c.items << " resources stay without their row";
      EXPECT_EQ(Rows(), 0);
    }
    std::cout << c.name << ": the batch reached the backend at " << reached_ms.load() << " ms, was answered at "
              << std::chrono::duration_cast<std::chrono::milliseconds>(answered - sent).count() << " ms ("
              << r.status << "); resources " << store_.Ids().size() << " at "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count() << " ms\n";
    store_.BeforeBatchAnswer(nullptr);
    relay_.Delay(0ms);
  }
}

// Batches of 400 whose 20 s limit leaves their write room, their first rows slowed: a session
// beside the server holds the row of the first interface for 2 s, or each round trip to the
// database takes 100 ms more for 4.5 s (the claim's rows locked, then the first rows), from the
// backend's answer on. Each is stored: a slow start
// says nothing of the pace of the rest. One whose limit truly leaves no room (800 rows, each round
// trip 20 ms more from the backend's answer on, in 15 s) still ends early, before its limit,
// storing nothing and taking every resource back.
TEST_F(WriteOutcome, ABatchWhoseLimitLeavesRoomIsStoredWhateverItsFirstRowsMeet) {
  enum class Start { kRowLock, kSlowLink, kAsEver };
  struct Case {
    const char* name;
    Start start;
    int items;
    std::chrono::milliseconds link;  // added to each round trip to the database from the backend's answer on
    std::chrono::milliseconds limit;
    bool stored;
  };
  // The one whose resources all go back first: the others' stay with their rows.
  const Case cases[] = {{"a limit that leaves no room", Start::kAsEver, 800, 20ms, 15000ms, false},
                        {"a row lock held 2 s", Start::kRowLock, 400, 0ms, 20000ms, true},
                        {"a link 100 ms slower for 4.5 s", Start::kSlowLink, 400, 0ms, 20000ms, true}};
  auto opened = velk::framework::database::NewDatabase(velk::test::mysql::TestDatabase::Shared().Config());
  ASSERT_TRUE(opened) << opened.error().Text();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec("DELETE FROM api_interface"));
    TestServer server = Relayed(0, c.limit);
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string prefix = "start-" + std::to_string(n++) + "-";
    std::unique_ptr<velk::framework::database::Tx> other;
    std::thread ends;
    std::once_flag first;
    Clock::time_point reached;
    std::mutex mu;
    std::optional<Clock::time_point> removing;  // when the first removal came
    store_.BeforeDelete([&](const std::string&) {
      std::lock_guard lk(mu);
      if (!removing) removing = Clock::now();
    });
    store_.BeforeBatchAnswer([&](const std::string&) {
      std::call_once(first, [&] {
        reached = Clock::now();
        relay_.Delay(c.link);
        if (c.start == Start::kRowLock) {
          auto made = store_.OfName(prefix + "0");
          ASSERT_TRUE(made);
          auto begun = (*opened)->Begin();
          ASSERT_TRUE(begun) << begun.error().Text();
          other = std::move(*begun);
          ASSERT_TRUE(other->ExecContext(velk::Context::Background(),
                                         "INSERT INTO api_interface (id, name) VALUES (?, ?)",
                                         {made->id(), std::string("held")}));
          ends = std::thread([&] {
            std::this_thread::sleep_for(2000ms);
            EXPECT_TRUE(other->Rollback());
          });
        } else if (c.start == Start::kSlowLink) {
          relay_.Delay(100ms);
          ends = std::thread([&] {
            std::this_thread::sleep_for(4500ms);
            relay_.Delay(0ms);
          });
        }
      });
    });
    velk::testing::HttpClient client(server.Port());
    const auto sent = Clock::now();
    const HttpReply r = client.Post("/api/v2/application/apiinterface/create/batch", Batch(prefix, c.items));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    if (ends.joinable()) ends.join();
    store_.BeforeBatchAnswer(nullptr);
    relay_.Delay(0ms);
    if (c.stored) {
      EXPECT_EQ(Code(r), 0) << r.status << " " << r.body << " after " << took.count() << " ms";
      EXPECT_EQ(Rows(), c.items);
    } else {
      EXPECT_NE(Code(r), 0) << r.status << " " << r.body;
      EXPECT_EQ(store_.Made(), c.items) << "the batch reached the backend";
      EXPECT_TRUE(WaitUntilNoResource(store_, 60s)) << store_.Ids().size() << " resources stay without their row";
      EXPECT_EQ(Rows(), 0);
    }
    std::optional<Clock::time_point> removed_from;
    {
      std::lock_guard lk(mu);
      removed_from = removing;
    }
    // Its take-back began before the limit: the write ended early.
    if (!c.stored) {
      EXPECT_TRUE(removed_from && *removed_from - sent < c.limit)
          << "the write ended at its limit; answered " << r.status << " " << r.body << " at " << took.count()
          << " ms, its take-back began at "
          << (removed_from ? std::chrono::duration_cast<std::chrono::milliseconds>(*removed_from - sent).count() : -1)
          << " ms";
    }
    store_.BeforeDelete(nullptr);
    std::cout << c.name << ": the backend reached at "
              << std::chrono::duration_cast<std::chrono::milliseconds>(reached - sent).count() << " ms, answered at "
              << took.count() << " ms (" << Code(r) << ")"
              << (removed_from ? ", its take-back began at " +
                                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        *removed_from - sent)
                                                        .count()) +
                                     " ms"
                               : std::string())
              << "\n";
  }
}

// Creates at once whose backend answers each past the request's limit, while the database link
// stands still from the moment the last of them reached the backend: each take-back removes its
// resource at once, needing nothing of the database (its claim is surely held, no row was
// written), and the time from each late answer to its removal is printed.
TEST_F(WriteOutcome, TakeBacksOfLateCreatesStartAtTheirAnswerWithoutTheDatabase) {
  // Fewer than the threads the fake backend answers on, which the late answers keep.
  constexpr int kCreates = 3;
  constexpr auto kLimit = 2000ms;
  TestServer server = Relayed(0, kLimit);
  ASSERT_TRUE(server.ok()) << server.error();
  std::mutex mu;
  int reached = 0;
  std::map<std::string, Clock::time_point> answered, removed;
  const auto start = Clock::now();
  store_.BeforeCreate([&](const std::string& code) {
    {
      std::lock_guard lk(mu);
      if (++reached == kCreates) relay_.Pause();
    }
    std::this_thread::sleep_until(start + kLimit + 500ms);
    std::lock_guard lk(mu);
    answered[code] = Clock::now();
  });
  store_.BeforeDelete([&](const std::string& code) {
    std::lock_guard lk(mu);
    removed.emplace(code, Clock::now());
  });
  std::vector<std::thread> creates;
  std::vector<HttpReply> replies(kCreates);
  for (int i = 0; i < kCreates; ++i)
    creates.emplace_back([&, i] {
      velk::testing::HttpClient client(server.Port());
      replies[static_cast<size_t>(i)] =
          client.Post("/api/v2/application/apiinterface/create", Interface("burst-" + std::to_string(i)));
    });
  for (auto& t : creates) t.join();
  for (const auto& r : replies) EXPECT_NE(Code(r), 0) << r.status << " " << r.body;
  // The backend makes each resource once its late answer is due.
  const auto made_by = Clock::now() + 10s;
  while (store_.Made() < kCreates && Clock::now() < made_by) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(store_.Made(), kCreates);
  // The database stays out of reach meanwhile.
  const bool none = WaitUntilNoResource(store_, 15s);
  const size_t left = store_.Ids().size();
  relay_.Resume();
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(reached, kCreates) << "every create reached the backend";
    std::vector<double> took;
    for (const auto& [code, at] : removed)
      if (auto a = answered.find(code); a != answered.end())
        took.push_back(std::chrono::duration<double, std::milli>(at - a->second).count());
    std::sort(took.begin(), took.end());
    if (!took.empty())
      std::cout << took.size() << " removals after the late answer: median " << took[took.size() / 2] << " ms, most "
                << took.back() << " ms\n";
  }
  EXPECT_TRUE(none) << left << " of " << kCreates << " resources stay while the database is out of reach";
  EXPECT_TRUE(WaitUntilNoResource(store_, 60s)) << store_.Ids().size() << " resources stay";
  EXPECT_EQ(Rows(), 0);
  store_.BeforeCreate(nullptr);
  store_.BeforeDelete(nullptr);
}

}  // namespace
