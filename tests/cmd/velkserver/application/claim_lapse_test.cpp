// A failed create's take-back on a server that loses its database for longer than a claim lasts
// (a relay in front of the test database black-holes that server's link), while a create of the
// same name on another server takes the name over once the claim has lapsed and adopts what the
// first one made: the take-back leaves that record to the create that holds the name now. And
// creates whose writes stay in doubt after their answer: settled off their handlers, their names
// free within a lease.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/torv/svc/authorization/resource_permission.pb.h"
#include "api/torv/svc/authorization/role_entity_rel.pb.h"
#include "cmd/velkserver/internal/config/config.h"
#include "framework/database/database.h"
#include "tests/cmd/velkserver/apiinterface/resource_store.h"
#include "tests/cmd/velkserver/application/app_store.h"
#include "tests/cmd/velkserver/application/app_test_util.h"
#include "pkg/service/application/create_claim.h"
#include "tests/support/mysql/tcp_relay.h"
#include "tests/support/mysql/test_database.h"

namespace {

using namespace std::chrono_literals;
using namespace velk::test::app;
namespace pb = brel::svc::authorization;
using velk::test::apiinterface::ResourceStore;
using velk::test_support::ReceivedCall;
using Clock = std::chrono::steady_clock;

// Whether `holds` comes true within `limit`.
bool Within(std::chrono::milliseconds limit, const std::function<bool()>& holds) {
  const auto until = Clock::now() + limit;
  while (!holds()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class ClaimLapse : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(relay_.ok());
    ASSERT_TRUE(cut_off_.ok()) << cut_off_.error();
    ASSERT_TRUE(other_.ok()) << other_.error();
    for (const char* t : {"application_authorization", "application_role_relation",
                          "api_interface_application_relation", "api_interface", "create_claim"})
      ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec(std::string("DELETE FROM ") + t));
    backends_->SetAnswer(kRel + "CreateRoleAppRel", Answer::Reply(google::protobuf::Empty()));
    backends_->SetAnswer(kPerm + "BatchCreateResourcePermission",
                         Answer::Reply(pb::BatchCreateResourcePermissionResponse()));
  }

  // A create on the other server, sent again (each waits up to its time limit for the name) until
  // it answers something other than "out of time"; its code, -1 when it never does in `limit`.
  int64_t CreateOnTheOther(const std::string& path, const std::string& body, std::chrono::seconds limit) {
    int64_t code = -1;
    velk::testing::HttpClient client(other_.Port());
    Within(limit, [&] {
      auto r = client.Post(path, body);
      if (r.status != 200) return false;
      code = json::parse(r.body).at("code").to_number<int64_t>();
      return true;
    });
    return code;
  }

  int64_t Rows(const std::string& table, const std::string& where) {
    int64_t n = -1;
    EXPECT_TRUE(other_.Context()
                    .DB->QueryRowxContext(velk::Context::Background(), "SELECT COUNT(*) FROM " + table + " " + where)
                    .Scan({&n}));
    return n;
  }

  FakeBackends backends_;
  velk::test::mysql::TcpRelay relay_{velk::test::mysql::TestDatabase::Shared().server().host,
                                     velk::test::mysql::TestDatabase::Shared().server().port};
  // The server whose link the relay black-holes, and the one that keeps its database.
  TestServer cut_off_{{.backends = &backends_,
                       .configure = [this](velk::config::Config& c) { c.Database.Port = relay_.Port(); },
                       .timeout = 800ms}};
  TestServer other_{{.backends = &backends_, .timeout = 2s}};
};

// X's application is made but answered past X's deadline, so X takes it back; X's role lookup is
// slow and X's server loses its database meanwhile, so X's claim lapses. Y, on the other server,
// takes the name over, adopts the application and answers 0. The removal X would send next (which
// the backend would carry out late, after Y's answer) is never sent: Y's application stays.
TEST_F(ClaimLapse, ATakeBackWhoseClaimLapsedLeavesTheApplicationToTheCreateHoldingTheNameNow) {
  AppStore apps(*backends_);
  std::atomic<int> creates{0}, lookups{0}, removals{0};
  std::atomic<bool> taken_over{false};
  std::promise<void> looking;
  backends_->SetHandler(kApp + "CreateApplication", [&](const ReceivedCall& c) {
    auto made = apps.Handle(c);
    if (++creates == 1) std::this_thread::sleep_for(1500ms);
    return made;
  });
  // X's lookup finds no role, as it was when it looked: the answer comes before its own deadline.
  backends_->SetHandler(kRole + "GetRole", [&](const ReceivedCall& c) {
    if (++lookups != 1) return apps.Handle(c);
    relay_.BlackHole();
    looking.set_value();
    std::this_thread::sleep_for(25s);
    return Refused(22, grpc::StatusCode::UNKNOWN);
  });
  backends_->SetHandler(kApp + "RemoveApplication", [&](const ReceivedCall& c) {
    ++removals;
    Within(30s, [&] { return taken_over.load(); });
    return apps.Handle(c);
  });

  velk::testing::HttpClient client(cut_off_.Port());
  auto x = client.Post("/api/v2/application/create", kCreateBody);
  EXPECT_EQ(x.status, 503) << x.body;
  ASSERT_EQ(looking.get_future().wait_for(10s), std::future_status::ready) << "X's take-back looks for a role";
  const auto y = CreateOnTheOther("/api/v2/application/create", kCreateBody, 50s);
  EXPECT_EQ(y, 0) << "Y takes the name over once X's claim has lapsed";
  taken_over = true;
  relay_.Resume();
  // X's take-back is over within its own time: it left the application, or (before) removed it.
  std::this_thread::sleep_for(8s);

  EXPECT_EQ(removals.load(), 0) << "no removal is sent once the claim is not surely held";
  ASSERT_EQ(apps.Apps().size(), 1u);
  const std::string app_id = apps.Apps().begin()->first;
  EXPECT_EQ(Rows("application_authorization", "WHERE id = '" + app_id + "' AND name = 'app1'"), 1);
  ASSERT_EQ(apps.Roles().size(), 1u);
  EXPECT_EQ(apps.Roles().begin()->second.code(), app_id);
  EXPECT_EQ(CreateOnTheOther("/api/v2/application/create", kCreateBody, 10s), 300087);
}

// X's batch of two interfaces is answered past X's deadline, so X takes its resources back, one
// removal after another; the first takes the backend 24 s, and meanwhile X's server cannot renew
// its claims (a transaction of the test holds their rows), which lapse. X's next removal would be
// carried out late by the backend, after Y, on the other server, took the second name over once
// the rows were free and adopted its resource: it is never sent, and Y's resource stays.
TEST_F(ClaimLapse, ABatchTakeBackSendsNoRemovalOnceItsClaimMayLapse) {
  ResourceStore resources(*backends_);
  std::atomic<bool> answered_late{false}, taken_over{false};
  std::atomic<int> removals{0};
  std::promise<std::shared_ptr<velk::framework::database::Tx>> locked;
  resources.BeforeBatchAnswer([&](const std::string&) {
    if (!answered_late.exchange(true)) std::this_thread::sleep_for(1500ms);
  });
  resources.BeforeDelete([&](const std::string&) {
    if (++removals > 1) {
      Within(30s, [&] { return taken_over.load(); });
      return;
    }
    auto tx = velk::test::mysql::TestDatabase::Shared().Handle()->Begin();
    ASSERT_TRUE(tx) << tx.error().Text();
    std::shared_ptr<velk::framework::database::Tx> held = std::move(*tx);
    auto rows = held->QueryContext(velk::Context::Background(), "SELECT name FROM create_claim FOR UPDATE");
    ASSERT_TRUE(rows) << rows.error().Text();
    while (rows->Next()) {
    }
    ASSERT_TRUE(rows->Close());
    locked.set_value(held);
    std::this_thread::sleep_for(24s);
  });
  auto item = [](int i) {
    return R"({"name":"lapse-)" + std::to_string(i) + R"(","api_path":"/lapse/)" + std::to_string(i) +
           R"(","api_method":"GET","create_by_user_id":7,"create_by_user_name":"a"})";
  };

  velk::testing::HttpClient client(cut_off_.Port());
  auto x = client.Post("/api/v2/application/apiinterface/create/batch",
                       R"({"api_interfaces":[)" + item(0) + "," + item(1) + "]}");
  EXPECT_EQ(x.status, 503) << x.body;
  auto held = locked.get_future();
  ASSERT_EQ(held.wait_for(10s), std::future_status::ready) << "X takes its resources back";
  // Past the lease of the last renewal that could have got through.
  std::this_thread::sleep_for(velk::service::kClaimLease + 1s);
  ASSERT_TRUE(held.get()->Rollback());
  const auto y = CreateOnTheOther("/api/v2/application/apiinterface/create", item(1), 20s);
  EXPECT_EQ(y, 0) << "Y takes the name over and adopts the resource";
  taken_over = true;
  std::this_thread::sleep_for(3s);

  EXPECT_EQ(removals.load(), 1) << "no removal is sent once the claim is not surely held";
  EXPECT_FALSE(resources.OfName("lapse-0")) << "removed while the claim surely held";
  const auto kept = resources.OfName("lapse-1");
  ASSERT_TRUE(kept) << "Y's resource stays";
  EXPECT_EQ(Rows("api_interface", "WHERE id = '" + kept->id() + "' AND name = 'lapse-1'"), 1);
}

// "Threads:" of /proc/self/status: both servers of a case run in this process.
int Threads() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// Creates (of interfaces and an application) whose claim transaction's COMMIT is answered only past
// the request's deadline, on a server that cannot tell which database server its sessions ran on: a
// relay on its database link makes the server's name unreadable, and holds the answers to COMMIT
// once every create has made its backend records. Whether those writes landed stays unknown there.
class AnsweredInDoubt : public ::testing::Test {
 protected:
  // More than the handler threads the server keeps spare (8 in tests).
  static constexpr int kCreates = 12;

  void SetUp() override {
    ASSERT_TRUE(relay_.ok());
    for (const char* t : {"application_authorization", "application_role_relation",
                          "api_interface_application_relation", "api_interface", "create_claim"})
      ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec(std::string("DELETE FROM ") + t));
    relay_.Rewrite("@@hostname", "@@hostnamx");
    // As many requests in handlers as the burst of creates.
    cut_off_ = std::make_unique<TestServer>(velk::testing::ServerOptions{
        .backends = &backends_,
        .configure = [this](velk::config::Config& c) { c.Database.Port = relay_.Port(); },
        .max_conns = kCreates,
        .timeout = 5s});
    other_ = std::make_unique<TestServer>(velk::testing::ServerOptions{.backends = &backends_, .timeout = 2s});
    ASSERT_TRUE(cut_off_->ok()) << cut_off_->error();
    ASSERT_TRUE(other_->ok()) << other_->error();
  }
  void TearDown() override { relay_.Resume(); }

  static std::string Interface(const std::string& name) {
    return R"({"name":")" + name + R"(","api_path":"/)" + name +
           R"(","api_method":"GET","create_by_user_id":7,"create_by_user_name":"a"})";
  }
  static int64_t Code(const velk::testing::HttpReply& r) {
    if (r.status != 200) return -1;
    return json::parse(r.body).at("code").to_number<int64_t>();
  }

  FakeBackends backends_;
  velk::test::mysql::TcpRelay relay_{velk::test::mysql::TestDatabase::Shared().server().host,
                                     velk::test::mysql::TestDatabase::Shared().server().port};
  std::unique_ptr<TestServer> cut_off_, other_;
};

// The creates answer at their deadline. Their handlers go then: the server's threads are back
// within 5 s, and reads on that server, whose room for requests the creates filled, are served
// from the answers on. The names stay claimed no longer than a claim's lease: a create of one on
// the other server is served (the interface is there: its write landed) within it.
TEST_F(AnsweredInDoubt, HandlersGoAtTheAnswerAndTheNamesAreFreeWithinTheLease) {
  ResourceStore resources(*backends_);
  AppStore apps(*backends_);
  backends_->SetAnswer(kRel + "CreateRoleAppRel", Answer::Reply(google::protobuf::Empty()));
  backends_->SetAnswer(kPerm + "BatchCreateResourcePermission",
                       Answer::Reply(pb::BatchCreateResourcePermissionResponse()));
  // Warms up what creates and reads start once (threads of the pools, handler threads kept spare,
  // the claims' keeper): a burst of creates whose backend takes a while.
  resources.BeforeCreate([](const std::string&) { std::this_thread::sleep_for(500ms); });
  {
    std::vector<std::thread> warm;
    for (int i = 0; i < kCreates; ++i)
      warm.emplace_back([&, i] {
        velk::testing::HttpClient c(cut_off_->Port());
        EXPECT_EQ(Code(c.Post("/api/v2/application/apiinterface/create", Interface("warm-" + std::to_string(i)))), 0);
      });
    for (auto& t : warm) t.join();
  }
  EXPECT_EQ(velk::testing::HttpClient(cut_off_->Port()).Post("/api/v2/application/apiinterface/id", R"({"id":"none"})").status,
            200);
  std::this_thread::sleep_for(3s);
  const int before = Threads();

  // The last backend call before each create's write (interfaces make their resource, the
  // application its role) waits for the others; then the answers to COMMIT are held.
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  bool held = false;
  auto arrive = [&] {
    std::unique_lock lk(mu);
    ++arrived;
    cv.notify_all();
    cv.wait_for(lk, 3s, [&] { return arrived >= kCreates || held; });
    if (!held) {
      relay_.HoldAnswersTo("COMMIT");
      held = true;
      cv.notify_all();
    }
  };
  resources.BeforeCreate([&](const std::string&) { arrive(); });
  backends_->SetHandler(kRole + "CreateRole", [&](const ReceivedCall& c) {
    arrive();
    return apps.Handle(c);
  });
  std::vector<std::thread> creates;
  std::vector<int64_t> codes(kCreates, 0);
  std::vector<Clock::time_point> answered(kCreates);
  for (int i = 0; i < kCreates; ++i)
    creates.emplace_back([&, i] {
      velk::testing::HttpClient c(cut_off_->Port());
      codes[i] = i == kCreates - 1
                     ? Code(c.Post("/api/v2/application/create", kCreateBody))
                     : Code(c.Post("/api/v2/application/apiinterface/create", Interface("doubt-" + std::to_string(i))));
      answered[i] = Clock::now();
    });
  for (auto& t : creates) t.join();
  const auto last = *std::max_element(answered.begin(), answered.end());
  EXPECT_GE(relay_.AnswersHeld(), 1) << "COMMIT answers were held";
  for (int i = 0; i < kCreates; ++i) EXPECT_EQ(codes[i], -1) << "create " << i << " answers at its deadline";

  // Reads on the same server, from just after the answers for 5 s.
  std::this_thread::sleep_for(300ms);
  velk::testing::HttpClient reader(cut_off_->Port());
  int reads = 0, refused = 0;
  while (Clock::now() < last + 5s) {
    ++reads;
    if (reader.Post("/api/v2/application/apiinterface/id", R"({"id":"none"})").status != 200) ++refused;
    std::this_thread::sleep_for(100ms);
  }
  const int after = Threads();
  EXPECT_EQ(refused, 0) << "of " << reads << " reads";
  EXPECT_LE(after, before + 2) << "threads before the creates " << before << ", 5 s after their answers " << after;

  // One of the names on the other server, asked until it is served.
  velk::testing::HttpClient other(other_->Port());
  int64_t code = -1;
  while (code == -1 && Clock::now() < last + velk::service::kClaimLease + 10s)
    code = Code(other.Post("/api/v2/application/apiinterface/create", Interface("doubt-0")));
  const auto served = Clock::now() - last;
  const auto served_ms = std::chrono::duration_cast<std::chrono::milliseconds>(served);
  EXPECT_TRUE(resources.OfName("doubt-0")) << "its create reached the backend";
  EXPECT_NE(code, -1);
  EXPECT_NE(code, 0) << "the interface is there already";
  EXPECT_LE(served_ms, velk::service::kClaimLease + 3s) << "served " << served_ms.count() << " ms after the answers";
  std::cout << "reads " << reads << ", refused " << refused << "; threads " << before << " -> " << after
            << "; the name served on the other server " << served_ms.count() << " ms after the answers, code "
            << code << "\n";
  EXPECT_EQ(resources.Ids().size(), static_cast<size_t>(2 * kCreates - 1)) << "what may be stored keeps its resource";
  EXPECT_EQ(apps.Apps().size(), 1u) << "and its application";
}

// Creates that made their resource but whose row is not stored within the request's time limit:
// each is answered 503 and takes its resource back, its take-back's read of the row taking 3 s
// (a relay on the server's database link holds that statement back). The take-backs run at once,
// side by side, as they would on their handlers: the same names created again on that server are
// served as soon as the take-backs are done, the last as soon as the first.
TEST(TakeBacks, NamesAnsweredLateAreServedAgainOnTheSameServerOnceTheirTakeBacksAreDone) {
  constexpr int kCreates = 16;
  const std::string kInsert = "INSERT INTO api_interface(";
  const std::string kTakeBackRead = "FROM api_interface WHERE id=?";
  auto& database = velk::test::mysql::TestDatabase::Shared();
  for (const char* t : {"api_interface", "create_claim"}) ASSERT_TRUE(database.Exec(std::string("DELETE FROM ") + t));
  velk::test::mysql::TcpRelay relay(database.server().host, database.server().port);
  ASSERT_TRUE(relay.ok());
  FakeBackends backends;
  ResourceStore resources(*backends);
  std::atomic<int> removals{0};
  resources.BeforeDelete([&](const std::string&) { ++removals; });
  TestServer server({.backends = &backends,
                     .configure = [&](velk::config::Config& c) { c.Database.Port = relay.Port(); },
                     .max_conns = 4 * kCreates,
                     .timeout = 5s});
  ASSERT_TRUE(server.ok()) << server.error();
  auto create = [&](int i) {
    velk::testing::HttpClient c(server.Port());
    auto r = c.Post("/api/v2/application/apiinterface/create",
                    R"({"name":"again-)" + std::to_string(i) + R"(","api_path":"/again/)" + std::to_string(i) +
                        R"(","api_method":"GET","create_by_user_id":7,"create_by_user_name":"a"})");
    return r.status == 200 ? json::parse(r.body).at("code").to_number<int64_t>() : int64_t{-1};
  };

  relay.SlowDown(kInsert, 6s);
  relay.SlowDown(kTakeBackRead, 3s);
  std::vector<std::thread> burst;
  std::vector<int64_t> codes(kCreates, 0);
  for (int i = 0; i < kCreates; ++i) burst.emplace_back([&, i] { codes[i] = create(i); });
  for (auto& t : burst) t.join();
  const auto answered = Clock::now();
  relay.SlowDown(kInsert, 0s);
  for (int i = 0; i < kCreates; ++i) EXPECT_EQ(codes[i], -1) << "create " << i << " answers at its time limit";

  // Each name again on the same server, until it is served (a try waits its time limit for the name).
  std::vector<std::thread> again;
  std::vector<std::chrono::milliseconds> served(kCreates, -1ms);
  for (int i = 0; i < kCreates; ++i)
    again.emplace_back([&, i] {
      while (Clock::now() < answered + 40s) {
        if (create(i) == 0) {
          served[i] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - answered);
          return;
        }
      }
    });
  for (auto& t : again) t.join();
  const auto last = *std::max_element(served.begin(), served.end());
  const auto first = *std::min_element(served.begin(), served.end());
  std::cout << "names served again " << first.count() << " to " << last.count() << " ms after the answers\n";
  for (int i = 0; i < kCreates; ++i) EXPECT_GE(served[i].count(), 0) << "name " << i << " never served again";
  EXPECT_GE(removals.load(), kCreates) << "every resource made for a late create was taken back";
  // A take-back's 3 s once the creates have answered, then a try of each name, and a margin for a
  // slow machine: against 12 s behind 4 take-backs at a time.
  EXPECT_LT(last, 7500ms) << "the last name served " << last.count() << " ms after the answers";
  EXPECT_EQ(resources.Ids().size(), static_cast<size_t>(kCreates)) << "one resource for each name, with its row";
}

}  // namespace
