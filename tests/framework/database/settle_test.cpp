// A database session given up on with its COMMIT in doubt is ended only on the server instance that
// ran it: a server restarted meanwhile has ended it already, and another server behind the same
// address cannot tell; there no session is killed, whichever holds the id now. Against MariaDB
// servers of the test's own, reached through a relay that can hold, drop or redirect the traffic.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "framework/database/database.h"
#include "framework/database/settle.h"
#include "tests/framework/database/db_test_support.h"
#include "tests/support/mysql/private_server.h"
#include "tests/support/mysql/tcp_relay.h"
#include "tests/support/net/ports.h"

namespace velk::dbtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::mysql::PrivateServer;
using test::mysql::TcpRelay;

constexpr const char* kUpdate = "UPDATE settle SET v = ? WHERE id = 1";
constexpr const char* kSettledLine = "database session given up on has ended with its server's restart";
constexpr const char* kUnknowableLine = "database session given up on is not ended";

Context Within(Clock::duration d) { return Context::Background().WithTimeout(d); }

bool Eventually(const std::function<bool()>& cond, Clock::duration limit) {
  const auto until = Clock::now() + limit;
  while (!cond()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::shared_ptr<db::DB> Open(db::Config cfg, uint64_t connections) {
  cfg.Conn.Maximum = connections;
  cfg.Conn.Idle = connections;
  cfg.Timeout = 10s;
  auto opened = db::NewDatabase(std::move(cfg));
  EXPECT_TRUE(opened) << opened.error().Text();
  return opened ? *opened : nullptr;
}

int64_t SessionId(db::DB& handle) {
  int64_t id = 0;
  EXPECT_TRUE(handle.QueryRowxContext(Within(10s), "SELECT CONNECTION_ID()").Scan({&id}));
  return id;
}

size_t Count(const std::vector<std::string>& lines, std::string_view text) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// Another client's sessions, one connection each: a session the server ends shows as another id
// the next time its handle asks (the pool opens a new connection in its place).
struct Bystanders {
  std::vector<std::shared_ptr<db::DB>> handles;
  std::vector<int64_t> ids;

  Bystanders(const db::Config& cfg, int n) {
    for (int i = 0; i < n; ++i) {
      handles.push_back(Open(cfg, 1));
      ids.push_back(handles.back() ? SessionId(*handles.back()) : 0);
    }
  }
  bool Holds(int64_t id) const { return std::find(ids.begin(), ids.end(), id) != ids.end(); }
  // The sessions no longer there.
  std::vector<int64_t> Ended() const {
    std::vector<int64_t> ended;
    for (size_t i = 0; i < handles.size(); ++i)
      if (!handles[i] || SessionId(*handles[i]) != ids[i]) ended.push_back(ids[i]);
    return ended;
  }
};

class Settling : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = first_.Start();
    ASSERT_TRUE(why.empty()) << why;
    auto admin = Open(first_.Config(), 1);
    ASSERT_TRUE(admin);
    ASSERT_TRUE(admin->ExecContext(Within(10s), "CREATE DATABASE d"));
    ASSERT_TRUE(admin->ExecContext(Within(10s), "CREATE TABLE d.settle (id INT PRIMARY KEY, v VARCHAR(32) NOT NULL)"));
    ASSERT_TRUE(admin->ExecContext(Within(10s), "INSERT INTO d.settle VALUES (1, 'before')"));
    ASSERT_TRUE(relay_.ok());
  }

  // A pool of one connection through the relay, its change prepared there already.
  std::shared_ptr<db::DB> Writer() {
    db::Config cfg = first_.Config("d");
    cfg.Port = relay_.Port();
    auto w = Open(cfg, 1);
    if (w) {
      EXPECT_TRUE(w->ExecContext(Within(10s), kUpdate, {std::string("warm")}));
    }
    return w;
  }

  // Runs the writer's change with its COMMIT held on the way, so that it is cut at the deadline in
  // doubt; `meanwhile` runs once the COMMIT is held. Returns a flag set once the doubt has settled.
  std::shared_ptr<std::atomic<bool>> CommitInDoubt(db::DB& writer, const std::function<void()>& meanwhile) {
    relay_.HoldFrom("COMMIT");
    std::thread helper([&] {
      if (Eventually([&] { return relay_.Held() == 1; }, 10s)) meanwhile();
    });
    const uint64_t mark = db::DoubtMark();
    auto res = writer.ExecContext(Within(1500ms), kUpdate, {std::string("held")});
    helper.join();
    EXPECT_FALSE(res);
    if (!res) {
      EXPECT_NE(res.error().Text().find("COMMIT was cut"), std::string::npos) << res.error().Text();
    }
    auto settled = std::make_shared<std::atomic<bool>>(false);
    db::AfterDoubts(mark, [settled] { *settled = true; })();
    return settled;
  }

  PrivateServer first_{velk::testing::ReservePort()};
  TcpRelay relay_{"127.0.0.1", static_cast<uint16_t>(first_.Config().Port)};
};

// The server restarts (kill -9, started on the same data) while the KILL of a session given up on
// cannot reach it; it hands that session's id to another client's session. Once it is reachable,
// that session is not ended: the restart ended the one given up on, and its doubt is settled.
TEST_F(Settling, ARestartedServerHasEndedTheSessionAndNoOtherIsKilled) {
  CaptureLogs logs;
  auto writer = Writer();
  ASSERT_TRUE(writer);
  const int64_t given_up = SessionId(*writer);
  auto settled = CommitInDoubt(*writer, [&] { relay_.BlackHole(); });
  // The KILL's tries go nowhere meanwhile.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(*settled);

  // A restart after a crash may give the id to a thread of the server's own (one it starts late,
  // while the bystanders connect): the server is restarted again until a client's session has it.
  std::optional<Bystanders> others;
  for (int round = 0; round < 3 && !(others && others->Holds(given_up)); ++round) {
    others.reset();
    first_.Kill();
    const std::string why = first_.Restart();
    ASSERT_TRUE(why.empty()) << why;
    others.emplace(first_.Config("d"), 40);
  }
  ASSERT_TRUE(others->Holds(given_up)) << "the restarted server gave id " << given_up << " to another session";
  relay_.Resume();

  EXPECT_TRUE(Eventually([&] { return settled->load(); }, 30s)) << logs.All();
  EXPECT_EQ(others->Ended(), std::vector<int64_t>{}) << logs.All();
  EXPECT_EQ(Count(logs.Lines(), kSettledLine), 1u) << logs.All();
  EXPECT_EQ(Count(logs.Lines(), kUnknowableLine), 0u) << logs.All();
  // The pool goes on against the new instance.
  EXPECT_TRUE(writer->ExecContext(Within(10s), kUpdate, {std::string("after")}));
}

// The address now reaches another server (a proxy or a cluster handing out another node): the
// session given up on may still run on the first, and the id names another session, or none, on
// the second. No KILL is sent anywhere, one line says why, and the doubt stays.
TEST_F(Settling, AnotherServerBehindTheAddressKillsNothingAndTheDoubtStays) {
  PrivateServer second(velk::testing::ReservePort());
  const std::string why = second.Start();
  ASSERT_TRUE(why.empty()) << why;
  {
    auto admin = Open(second.Config(), 1);
    ASSERT_TRUE(admin);
    ASSERT_TRUE(admin->ExecContext(Within(10s), "CREATE DATABASE d"));
  }
  CaptureLogs logs;
  auto writer = Writer();
  ASSERT_TRUE(writer);
  const int64_t given_up = SessionId(*writer);
  Bystanders others(second.Config(), 40);
  ASSERT_TRUE(others.Holds(given_up)) << "the second server has a session " << given_up;
  auto settled = CommitInDoubt(*writer, [&] { relay_.Retarget("127.0.0.1", second.Config().Port); });

  EXPECT_TRUE(Eventually([&] { return Count(logs.Lines(), kUnknowableLine) > 0; }, 30s)) << logs.All();
  std::this_thread::sleep_for(1s);  // no further try follows
  EXPECT_EQ(Count(logs.Lines(), kUnknowableLine), 1u) << logs.All();
  EXPECT_FALSE(*settled);
  EXPECT_EQ(others.Ended(), std::vector<int64_t>{});
  // The session given up on still runs on the first server, its COMMIT still held on the way.
  auto first = Open(first_.Config(), 1);
  ASSERT_TRUE(first);
  int64_t listed = -1;
  ASSERT_TRUE(first->QueryRowxContext(Within(10s), "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ?",
                                      {given_up})
                  .Scan({&listed}));
  EXPECT_EQ(listed, 1);
}

// The server's start is read without its status tables where they cannot be read (MySQL 8 with
// performance_schema off has neither): the session given up on is ended and its doubt settled.
// Where the server does not even name itself, nothing is killed and the doubt stays.
TEST_F(Settling, AServerIsToldApartWithoutItsStatusTablesAndNeverWithoutItsName) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> rewrites;
    bool ended;
  };
  const Case cases[] = {
      {"no status table", {{"GLOBAL_STATUS", "GLOBAL_STATUX"}, {"global_status", "global_statux"}}, true},
      {"no name", {{"@@hostname", "@@hostnamx"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureLogs logs;
    for (const auto& [from, to] : c.rewrites) relay_.Rewrite(from, to);
    auto writer = Writer();
    ASSERT_TRUE(writer);
    const int64_t given_up = SessionId(*writer);
    auto settled = CommitInDoubt(*writer, [] {});
    auto first = Open(first_.Config(), 1);
    ASSERT_TRUE(first);
    auto listed = [&] {
      int64_t n = -1;
      EXPECT_TRUE(first->QueryRowxContext(Within(10s),
                                          "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ?", {given_up})
                      .Scan({&n}));
      return n;
    };
    if (c.ended) {
      EXPECT_TRUE(Eventually([&] { return settled->load(); }, 10s)) << logs.All();
      EXPECT_EQ(listed(), 0);
      EXPECT_EQ(Count(logs.Lines(), kUnknowableLine), 0u) << logs.All();
    } else {
      EXPECT_TRUE(Eventually([&] { return Count(logs.Lines(), kUnknowableLine) > 0; }, 10s)) << logs.All();
      EXPECT_FALSE(*settled);
      EXPECT_EQ(listed(), 1) << "its COMMIT still held on the way";
    }
    relay_.Resume();
    relay_.Cut();
  }
}

}  // namespace
}  // namespace velk::dbtest
