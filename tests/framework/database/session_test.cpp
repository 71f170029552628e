// Statements bounded by their context's deadline, sessions holding the server's named locks, and
// duplicate-key errors told apart by the key's columns.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "framework/database/database.h"
#include "framework/database/duplicate_key.h"
#include "tests/framework/database/db_test_support.h"
#include "tests/support/mysql/tcp_relay.h"

namespace velk::dbtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace cx = framework::context;

// A pool on the test database reached through a relay; its own read timeout is long, so only the
// statement's deadline can cut a wait short.
struct Relayed {
  test::mysql::TcpRelay relay;
  std::shared_ptr<db::DB> db;

  Relayed()
      : relay(test::mysql::TestDatabase::Shared().server().host, test::mysql::TestDatabase::Shared().server().port) {
    db::Config c = test::mysql::TestDatabase::Shared().Config();
    c.Port = relay.Port();
    c.Timeout = 60s;
    auto opened = db::NewDatabase(c);
    EXPECT_TRUE(opened) << opened.error().Text();
    if (opened) db = *opened;
  }
};

Context Within(Clock::duration d) { return Context::Background().WithTimeout(d); }

class StatementDeadline : public DatabaseTest {};

TEST_F(StatementDeadline, AStatementWhoseAnswerIsHeldGivesUpAtItsDeadline) {
  struct Case {
    const char* what;
    bool fresh_connection;  // the pool has to open one (the handshake is held too)
    bool black_hole;
  };
  for (const Case& c : {Case{"held answer", false, false}, Case{"dropped answer", false, true},
                        Case{"held handshake", true, false}}) {
    SCOPED_TRACE(c.what);
    Relayed r;
    ASSERT_TRUE(r.relay.ok() && r.db);
    // With the idle connection taken by a cursor, the next statement needs a new one.
    std::optional<db::Rows> busy;
    if (c.fresh_connection) {
      auto q = r.db->QueryContext(ctx_, "SELECT seq FROM seq_1_to_1000");
      ASSERT_TRUE(q) << q.error().Text();
      busy = std::move(*q);
    }
    c.black_hole ? r.relay.BlackHole() : r.relay.Pause();
    const auto start = Clock::now();
    auto res = r.db->ExecContext(Within(300ms), "SELECT SLEEP(0)");
    const auto took = Clock::now() - start;
    ASSERT_FALSE(res);
    EXPECT_TRUE(res.error().Is(cx::ErrDeadlineExceeded())) << res.error().Text();
    EXPECT_LT(took, 10s);
    r.relay.Resume();
    if (busy) (void)busy->Close();
    // The cut connection is not handed out again: the next statement works.
    EXPECT_TRUE(r.db->ExecContext(ctx_, "SELECT 1"));
  }
}

TEST_F(StatementDeadline, RowsAreReadByTheQuerysDeadline) {
  Relayed r;
  ASSERT_TRUE(r.relay.ok() && r.db);
  // More rows than the socket buffers hold, so reading them goes back to the network.
  auto rows = r.db->QueryContext(Within(1500ms), "SELECT REPEAT('x', 1000) FROM seq_1_to_30000");
  ASSERT_TRUE(rows) << rows.error().Text();
  ASSERT_TRUE(rows->Next());
  r.relay.Pause();
  const auto start = Clock::now();
  while (rows->Next()) {
  }
  EXPECT_TRUE(rows->Err().Is(cx::ErrDeadlineExceeded())) << rows->Err().Text();
  EXPECT_LT(Clock::now() - start, 10s);
  r.relay.Resume();
  EXPECT_TRUE(r.db->ExecContext(ctx_, "SELECT 1"));
}

class SessionTest : public DatabaseTest {
 protected:
  std::unique_ptr<db::Session> Open(std::chrono::seconds idle = 60s) {
    auto s = db_->OpenSession(Within(10s), idle);
    EXPECT_TRUE(s) << s.error().Text();
    return s ? std::move(*s) : nullptr;
  }
  // A free lock is taken at once: the default wait only leaves a loaded machine's round trip room.
  static bool Takes(db::Session& s, const std::string& kind, std::vector<std::string> values,
                    Clock::duration wait = 10s) {
    auto taken = s.Lock(Within(wait), kind, values);
    EXPECT_TRUE(taken) << taken.error().Text();
    return taken && *taken;
  }
};

TEST_F(SessionTest, ValuesTheTablesFindAlikeShareOneLock) {
  auto holder = Open();
  auto other = Open();
  ASSERT_TRUE(holder && other);
  ASSERT_TRUE(Takes(*holder, "t.name.", {"Ab"}));
  struct Case {
    std::vector<std::string> values;
    bool shared;
  };
  for (const auto& c : std::vector<Case>{{{"Ab"}, true},
                                         {{"ab"}, true},
                                         {{"AB  "}, true},
                                         {{"áb"}, true},
                                         {{"Ab", ""}, false},
                                         {{"abc"}, false},
                                         {{" ab"}, false}}) {
    SCOPED_TRACE(::testing::PrintToString(c.values));
    // Waiting is for a lock held elsewhere: a free one must be had however slowly it comes.
    const bool taken = Takes(*other, "t.name.", c.values, c.shared ? 100ms : 10s);
    EXPECT_EQ(taken, !c.shared);
    if (taken) {
      ASSERT_TRUE(other->ExecContext(ctx_, "SELECT RELEASE_ALL_LOCKS()"));
    }
  }
  // Another kind is another lock; values of several parts do not run into each other.
  EXPECT_TRUE(Takes(*other, "t.path.", {"Ab"}));
  ASSERT_TRUE(Takes(*holder, "t.pair.", {"a", "bc"}));
  EXPECT_TRUE(Takes(*other, "t.pair.", {"ab", "c"}));
}

// The names of the locks tell them apart as the server does: alike for values that share a lock,
// and only for them, so that creates ordering their locks by name all take them in one order.
TEST_F(SessionTest, LockNamesAreAlikeExactlyForValuesThatShareALock) {
  auto holder = Open();
  auto other = Open();
  ASSERT_TRUE(holder && other);
  const std::vector<std::string> held = {"Ab"};
  const std::vector<std::vector<std::string>> alike = {{"ab"}, {"AB  "}, {"áb"}};
  const std::vector<std::vector<std::string>> apart = {{"Ab", ""}, {"abc"}, {" ab"}, {"B"}};
  std::vector<db::LockKey> keys = {{"t.name.", held}};
  for (const auto& v : alike) keys.push_back({"t.name.", v});
  for (const auto& v : apart) keys.push_back({"t.name.", v});
  keys.push_back({"t.path.", held});
  auto names = holder->LockNames(Within(10s), keys);
  ASSERT_TRUE(names) << names.error().Text();
  ASSERT_EQ(names->size(), keys.size());
  for (size_t i = 1; i < keys.size(); ++i) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>(keys[i].values.begin(), keys[i].values.end())));
    EXPECT_EQ((*names)[i] == names->front(), i <= alike.size());
  }
  EXPECT_TRUE((*names)[0].starts_with("t.name."));
  // The name takes the very lock that Lock takes for the values.
  ASSERT_TRUE(Takes(*holder, "t.name.", held));
  auto taken = other->LockNamed(Within(100ms), (*names)[1]);
  ASSERT_TRUE(taken) << taken.error().Text();
  EXPECT_FALSE(*taken);
  taken = other->LockNamed(Within(10s), (*names)[alike.size() + 1]);
  ASSERT_TRUE(taken) << taken.error().Text();
  EXPECT_TRUE(*taken);
}

TEST_F(SessionTest, ClosingOrKillingTheHolderFreesItsLocks) {
  auto waiter = Open();
  ASSERT_TRUE(waiter);
  {
    auto holder = Open();
    ASSERT_TRUE(holder && Takes(*holder, "t.k.", {"x"}));
    EXPECT_FALSE(Takes(*waiter, "t.k.", {"x"}, 100ms));
  }
  EXPECT_TRUE(Takes(*waiter, "t.k.", {"x"}, 5s));

  auto killer = Open();
  ASSERT_TRUE(killer);
  const uint64_t id = waiter->ServerId();
  ASSERT_TRUE(killer->Kill(ctx_, id));
  // The killed session's lock is free as soon as the server has ended it.
  EXPECT_TRUE(Takes(*killer, "t.k.", {"x"}, 5s));
  EXPECT_FALSE(waiter->ExecContext(ctx_, "SELECT 1"));
  EXPECT_TRUE(waiter->Broken());
  // A session that has ended already is no error.
  EXPECT_TRUE(killer->Kill(ctx_, id));
}

TEST_F(SessionTest, ALockWaitEndsBeforeItsDeadlineWithoutBreakingTheSession) {
  auto holder = Open();
  auto waiter = Open();
  ASSERT_TRUE(holder && waiter);
  ASSERT_TRUE(Takes(*holder, "t.k.", {"y"}));
  const auto start = Clock::now();
  EXPECT_FALSE(Takes(*waiter, "t.k.", {"y"}, 700ms));
  EXPECT_GE(Clock::now() - start, 500ms);
  EXPECT_FALSE(waiter->Broken());
  EXPECT_TRUE(waiter->ExecContext(ctx_, "SELECT 1"));
}

TEST_F(SessionTest, TheServerEndsASessionIdleLongerThanAllowed) {
  auto idle = Open(1s);
  auto waiter = Open();
  ASSERT_TRUE(idle && waiter);
  ASSERT_TRUE(Takes(*idle, "t.k.", {"z"}));
  EXPECT_TRUE(Takes(*waiter, "t.k.", {"z"}, 10s));
}

TEST_F(SessionTest, AStatementCutByItsDeadlineBreaksTheSession) {
  Relayed r;
  ASSERT_TRUE(r.relay.ok() && r.db);
  auto s = r.db->OpenSession(Within(10s), 60s);
  ASSERT_TRUE(s) << s.error().Text();
  r.relay.Pause();
  auto res = (*s)->ExecContext(Within(200ms), "SELECT 1");
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Is(cx::ErrDeadlineExceeded()));
  EXPECT_TRUE((*s)->Broken());
  r.relay.Resume();
  EXPECT_FALSE((*s)->ExecContext(ctx_, "SELECT 1"));
}

// Sessions are connections of the pool's maximum, and together hold at most half of it: statements
// keep the rest, and a session that finds no room waits for it until its context ends.
TEST_F(SessionTest, SessionsTakeAtMostHalfThePoolsMaximumAndWaitForRoom) {
  db::Config cfg = test::mysql::TestDatabase::Shared().Config();
  cfg.Conn.Maximum = 4;
  cfg.Conn.Idle = 4;
  auto opened = db::NewDatabase(cfg);
  ASSERT_TRUE(opened) << opened.error().Text();
  std::shared_ptr<db::DB> h = *opened;
  std::vector<std::unique_ptr<db::Session>> held;
  for (int i = 0; i < 2; ++i) {
    auto s = h->OpenSession(Within(5s), 60s);
    ASSERT_TRUE(s) << s.error().Text();
    held.push_back(std::move(*s));
  }
  EXPECT_EQ(h->Stats().Sessions, 2u);

  auto start = Clock::now();
  auto third = h->OpenSession(Within(300ms), 60s);
  ASSERT_FALSE(third);
  EXPECT_TRUE(third.error().Is(cx::ErrDeadlineExceeded())) << third.error().Text();
  EXPECT_GE(Clock::now() - start, 250ms);

  // The other half serves statements, and then the pool is full: sessions count towards it.
  auto a = h->QueryContext(ctx_, "SELECT seq FROM seq_1_to_1000");
  auto b = h->QueryContext(ctx_, "SELECT seq FROM seq_1_to_1000");
  ASSERT_TRUE(a && b);
  auto fifth = h->ExecContext(Within(200ms), "SELECT 1");
  EXPECT_FALSE(fifth);
  EXPECT_EQ(h->Stats().OpenConnections, 4u);
  ASSERT_TRUE(a->Close() && b->Close());

  // A new connection in a session's place keeps its room; closing it gives the room to a waiter.
  const uint64_t before = held[0]->ServerId();
  ASSERT_TRUE(held[0]->Reconnect(ctx_, 60s));
  EXPECT_NE(held[0]->ServerId(), before);
  EXPECT_TRUE(held[0]->ExecContext(ctx_, "SELECT 1"));
  EXPECT_FALSE(h->OpenSession(Within(100ms), 60s));
  std::optional<Result<std::unique_ptr<db::Session>>> waited;
  std::thread waiter([&] { waited = h->OpenSession(Within(10s), 60s); });
  std::this_thread::sleep_for(100ms);
  held[0]->Close();
  waiter.join();
  ASSERT_TRUE(waited && *waited) << (waited ? waited->error().Text() : "");
  EXPECT_EQ(h->Stats().Sessions, 2u);
  EXPECT_LE(h->Stats().OpenConnections, 4u);
}

// A pool without a maximum (0) still bounds its sessions: a burst of them must not take every
// connection the server allows.
TEST_F(SessionTest, SessionsKeepABoundOfTheirOwnWhenThePoolHasNoMaximum) {
  db::Config cfg = test::mysql::TestDatabase::Shared().Config();
  cfg.Conn.Maximum = 0;
  auto opened = db::NewDatabase(cfg);
  ASSERT_TRUE(opened) << opened.error().Text();
  std::shared_ptr<db::DB> h = *opened;
  constexpr uint64_t kBound = 25;  // the pool's own bound then
  std::vector<std::unique_ptr<db::Session>> held;
  for (uint64_t i = 0; i < kBound; ++i) {
    auto s = h->OpenSession(Within(5s), 60s);
    ASSERT_TRUE(s) << s.error().Text();
    held.push_back(std::move(*s));
  }
  auto past = h->OpenSession(Within(300ms), 60s);
  ASSERT_FALSE(past) << "a session past the bound";
  EXPECT_TRUE(past.error().Is(cx::ErrDeadlineExceeded())) << past.error().Text();
  EXPECT_EQ(h->Stats().Sessions, kBound);
  // Statements are not bounded by it.
  EXPECT_TRUE(h->ExecContext(Within(5s), "SELECT 1"));
  held.pop_back();
  EXPECT_TRUE(h->OpenSession(Within(5s), 60s));
}

// ---- duplicate keys ----

Error DupError(std::string message) { return Error::Of(db::MySQLError{1062, "23000", std::move(message)}); }

TEST(DuplicateKeyName, ReadsBothServersWordings) {
  struct Case {
    Error e;
    std::string key;
  };
  for (const auto& c : std::vector<Case>{
           {DupError("Duplicate entry 'a' for key 'uk_name'"), "uk_name"},
           {DupError("Duplicate entry 'a' for key 'api_interface.uk_name'"), "uk_name"},
           {DupError("Duplicate entry 'a' for key 'API_INTERFACE.PRIMARY'"), "PRIMARY"},
           {DupError("Duplicate entry 'x' for key 'y' for key 'z'"), "z"},
           {DupError("Duplicate entry 'a-b' for key 'other.k'"), "other.k"},
           {Error::Of(db::MySQLError{1364, "HY000", "Field 'x' doesn't have a default value"}), ""},
           {Error::New("Duplicate entry 'a' for key 'k'"), ""},
       }) {
    EXPECT_EQ(db::DuplicateKeyName(Error::Wrap("insert", c.e), "api_interface"), c.key) << c.e.Text();
  }
}

TEST_F(DatabaseTest, ADuplicateIsKnownByItsKeysColumnsWhateverItsName) {
  Exec("DROP TABLE IF EXISTS dup_probe;"
       "CREATE TABLE dup_probe (id VARCHAR(8) PRIMARY KEY, name VARCHAR(16), path VARCHAR(16), method VARCHAR(8),"
       " UNIQUE KEY `operators own` (name), UNIQUE KEY pm (method, path)) DEFAULT CHARSET=utf8mb4;"
       "INSERT INTO dup_probe VALUES ('1', 'n', '/p', 'GET')");
  struct Case {
    const char* row;
    std::vector<std::string_view> columns;
    bool duplicate;
  };
  for (const auto& c : std::vector<Case>{{"('2', 'N ', '/q', 'GET')", {"name"}, true},
                                         {"('2', 'N ', '/q', 'GET')", {"api_path"}, false},
                                         {"('3', 'm', '/P', 'get')", {"path", "method"}, true},
                                         {"('3', 'm', '/P', 'get')", {"name"}, false},
                                         {"('1', 'o', '/o', 'PUT')", {"id"}, true},
                                         {"('1', 'o', '/o', 'PUT')", {"name"}, false}}) {
    auto res = db_->ExecContext(ctx_, std::string("INSERT INTO dup_probe VALUES ") + c.row);
    ASSERT_FALSE(res) << c.row;
    EXPECT_EQ(db::IsDuplicateOn(ctx_, *db_, res.error(), "dup_probe", c.columns), c.duplicate) << res.error().Text();
  }
  Exec("DROP TABLE dup_probe");
}

}  // namespace
}  // namespace velk::dbtest
