// Creates that hold a database session of their own for their name's lock, through the real server
// over this process's database: a burst of them stays within the pool's maximum (counted where
// the server's connections reach the database, at a relay in front of it) while another server's
// reads go on, and a create that waits past its time (for a session, or behind another create of
// its name) answers as any request that runs out of time does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cmd/velkserver/internal/config/config.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/database/database.h"
#include "tests/cmd/velkserver/apiinterface/relayed_creates.h"
#include "tests/cmd/velkserver/apiinterface/resource_store.h"
#include "tests/support/http/posts_at_once.h"
#include "tests/support/mysql/tcp_relay.h"
#include "tests/support/mysql/test_database.h"
#include "tests/support/server/server_fixture.h"

namespace {

using namespace std::chrono_literals;
using velk::test::apiinterface::ResourceStore;
using velk::testing::HttpReply;
using velk::testing::TestServer;

const std::string kCreate = "/api/v2/application/apiinterface/create";
// What a request that runs out of its time is answered.
constexpr int kTimedOutStatus = 503;
const std::string kTimedOutBody = "Service Unavailable\n";

// The server's named locks are the database server's, shared by every test program: names of this
// process's own keep other programs' creates from taking turns with these.
std::string Named(const std::string& name) { return name + "-" + std::to_string(::getpid()); }

std::string CreateBody(const std::string& name) {
  return R"({"name":")" + name + R"(","api_path":"/)" + name +
         R"(","api_method":"GET","create_by_user_id":7,"create_by_user_name":"admin"})";
}

int64_t Rows(const std::string& where = "") {
  int64_t n = -1;
  EXPECT_TRUE(velk::test::mysql::TestDatabase::Shared()
                  .Handle()
                  ->QueryRowxContext(velk::Context::Background(), "SELECT COUNT(*) FROM api_interface " + where)
                  .Scan({&n}));
  return n;
}

using CreateLimits = velk::test::apiinterface::RelayedCreates;

// Distinct names need no turns: every create holds a session of its own while its backend call
// runs, and without a bound each opened one more connection.
TEST_F(CreateLimits, ABurstOfCreatesStaysWithinThePoolWhileAnotherServerReads) {
  constexpr uint64_t kMaximum = 6;
  constexpr int kCreates = 40;
  // Time enough for the first turns of the burst even on a loaded machine, not for all of them.
  TestServer server = Relayed(kMaximum, 5000ms);
  ASSERT_TRUE(server.ok()) << server.error();
  TestServer other({.backends = &backends_});
  ASSERT_TRUE(other.ok()) << other.error();
  store_.BeforeCreate([](const std::string&) { std::this_thread::sleep_for(300ms); });

  std::atomic<bool> done{false};
  std::atomic<int> most{0}, reads{0}, failed_reads{0};
  std::thread watch([&] {
    while (!done) {
      most = std::max(most.load(), relay_.Open());
      std::this_thread::sleep_for(5ms);
    }
  });
  std::thread reader([&] {
    velk::testing::HttpClient client(other.Port());
    while (!done) {
      auto r = client.Post("/api/v2/application/apiinterface/list", "{}");
      ++reads;
      if (r.status != 200 || r.body.find(R"("code":0)") == std::string::npos) ++failed_reads;
    }
  });
  auto replies = velk::testing::PostAtOnce(kCreates, [&](int i) {
    return velk::testing::RacedPost{server.Port(), kCreate, CreateBody(Named("burst-" + std::to_string(i)))};
  });
  done = true;
  watch.join();
  reader.join();

  // The claim keeper's statements take the pool's connections too.
  EXPECT_LE(most.load(), static_cast<int>(kMaximum));
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(failed_reads.load(), 0);
  std::vector<int> cut;
  for (int i = 0; i < kCreates; ++i) {
    const auto& r = replies[static_cast<size_t>(i)];
    if (r.status == 200 && r.body.find(R"("code":0,)") != std::string::npos) continue;
    EXPECT_EQ(r.status, kTimedOutStatus) << r.body;
    EXPECT_EQ(r.body, kTimedOutBody);
    cut.push_back(i);
  }
  EXPECT_LT(cut.size(), static_cast<size_t>(kCreates));
  // A create cut at its time may have stored its row all the same, or left a resource that its
  // backend made after the undo looked for it, which the next create of that name takes over.
  // Either way every name ends with one resource and one row.
  auto again = velk::testing::PostAtOnce(static_cast<int>(cut.size()), [&](int i) {
    return velk::testing::RacedPost{other.Port(), kCreate, CreateBody(Named("burst-" + std::to_string(cut[i])))};
  });
  for (const auto& [code, n] : velk::testing::CodesOf(again)) EXPECT_TRUE(code == 0 || code == 300085) << code;
  EXPECT_EQ(Rows(), kCreates);
  EXPECT_EQ(store_.Ids().size(), static_cast<size_t>(kCreates));
}

// What a create answers once it has waited past its time, whatever it waited for: what the server
// answers a request that runs out of time.
TEST_F(CreateLimits, ACreateThatWaitsPastItsTimeAnswersAsTheTimeOutDoes) {
  TestServer holder({.backends = &backends_});
  ASSERT_TRUE(holder.ok()) << holder.error();
  struct Case {
    const char* what;
    uint64_t maximum;  // of the hasty server's pool
    // A create of this name on another server holds its claim for a while; none: a transaction and
    // a cursor of the test's own hold every connection of the hasty pool.
    std::string held;
    std::string name;  // then this create runs on the hasty server
  };
  const Case cases[] = {
      {"behind another create of its name on another server", 8, Named("same"), Named("same")},
      {"for a connection of the pool", 2, "", Named("second")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestServer hasty = Relayed(c.maximum, 800ms);
    ASSERT_TRUE(hasty.ok()) << hasty.error();
    if (c.held.empty()) {
      auto one = hasty.Context().DB->Begin();
      auto two = hasty.Context().DB->QueryContext(velk::Context::Background(), "SELECT seq FROM seq_1_to_1000");
      ASSERT_TRUE(one && two);
      velk::testing::HttpClient client(hasty.Port());
      const HttpReply r = client.Post(kCreate, CreateBody(c.name));
      EXPECT_EQ(r.status, kTimedOutStatus) << r.body;
      EXPECT_EQ(r.body, kTimedOutBody);
      continue;
    }
    std::atomic<bool> arrived{false};
    // The held create's backend calls (its create, and the lookup of its undo) take their time.
    store_.BeforeCreate([&](const std::string& code) {
      if (code == ResourceStore::Code(c.held)) {
        arrived = true;
        std::this_thread::sleep_for(2000ms);
      }
    });
    store_.BeforeLookup([&](const std::string& code) {
      if (code == ResourceStore::Code(c.held)) std::this_thread::sleep_for(2000ms);
    });
    std::thread first([&] {
      velk::testing::HttpClient client(holder.Port());
      client.Post(kCreate, CreateBody(c.held));
    });
    for (int i = 0; i < 200 && !arrived; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(arrived);
    velk::testing::HttpClient client(hasty.Port());
    const HttpReply r = client.Post(kCreate, CreateBody(c.name));
    EXPECT_EQ(r.status, kTimedOutStatus) << r.body;
    EXPECT_EQ(r.body, kTimedOutBody);
    first.join();
    store_.BeforeCreate(nullptr);
    store_.BeforeLookup(nullptr);
  }
}

}  // namespace
