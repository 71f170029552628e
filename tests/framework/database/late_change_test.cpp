// Changes given up on at their deadline never take effect afterwards: not when a relay holds
// their bytes past the deadline and then delivers them, nor when they wait for a row lock past it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "framework/database/database.h"
#include "tests/framework/database/db_test_support.h"
#include "tests/support/mysql/tcp_relay.h"

namespace velk::dbtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace cx = framework::context;

Context Within(Clock::duration d) { return Context::Background().WithTimeout(d); }

constexpr const char* kUpdate = "UPDATE late_change SET v = ? WHERE id = ?";
constexpr const char* kInsert = "INSERT INTO late_change (id, v) VALUES (?, ?)";

// A pool of one connection, straight to the test database or through a relay of its own, and the
// server's id of that connection's session. Its statements are prepared on it already, as those
// of a server that has run a while are: only their execution goes out.
struct Writer {
  std::unique_ptr<test::mysql::TcpRelay> relay;
  std::shared_ptr<db::DB> db;
  int64_t session = 0;

  explicit Writer(bool relayed) {
    auto& t = test::mysql::TestDatabase::Shared();
    db::Config c = t.Config();
    if (relayed) {
      relay = std::make_unique<test::mysql::TcpRelay>(t.server().host, t.server().port);
      c.Port = relay->Port();
    }
    c.Timeout = 60s;
    c.Conn.Maximum = 1;
    c.Conn.Idle = 1;
    auto opened = db::NewDatabase(c);
    EXPECT_TRUE(opened) << opened.error().Text();
    if (!opened) return;
    db = *opened;
    EXPECT_TRUE(db->QueryRowxContext(Within(10s), "SELECT CONNECTION_ID()").Scan({&session}));
    EXPECT_TRUE(db->ExecContext(Within(10s), kUpdate, {std::string("warm"), int64_t{-1}}));
    static int64_t warm_id = -1;
    EXPECT_TRUE(db->ExecContext(Within(10s), kInsert, {--warm_id, std::string("warm")}));
  }
};

class LateChange : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    Exec("CREATE TABLE IF NOT EXISTS late_change (id INT PRIMARY KEY, v VARCHAR(32) NOT NULL); "
         "DELETE FROM late_change; INSERT INTO late_change VALUES (-1, 'warm'), (1, 'before')");
  }

  // The row's value; none when there is no row.
  std::optional<std::string> Stored(int64_t id) {
    std::optional<std::string> v;
    auto st = db_->QueryRowxContext(Within(10s), "SELECT v FROM late_change WHERE id = ?", {id}).Scan({&v});
    if (!st) {
      EXPECT_TRUE(st.error().Is(db::ErrNoRows())) << st.error().Text();
    }
    return v;
  }

  // Waits until the server no longer has the session, so that it has run whatever reached it.
  bool Ended(int64_t session) {
    const auto until = Clock::now() + 30s;
    while (Clock::now() < until) {
      int64_t n = -1;
      EXPECT_TRUE(db_->QueryRowxContext(Within(10s), "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ?",
                                        {session})
                      .Scan({&n}));
      if (n == 0) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

TEST_F(LateChange, AChangeHeldPastItsDeadlineAndDeliveredLaterNeverLands) {
  struct Case {
    const char* what;
    bool all_held;  // every byte from the start; else from the change's own packet on
    const char* sql;
    db::Args args;
    const char* later;  // a write answered after the cut, on another connection
    int64_t id;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"an update over a later update, all held", true, kUpdate, {std::string("held-a1"), int64_t{1}},
       "UPDATE late_change SET v = 'later' WHERE id = 1", 1, "later"},
      {"an update over a later update, its execution held", false, kUpdate, {std::string("held-a2"), int64_t{1}},
       "UPDATE late_change SET v = 'later' WHERE id = 1", 1, "later"},
      {"an insert answered as failed (a batch item under errors)", false, kInsert,
       {int64_t{2}, std::string("held-a3")}, nullptr, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exec("DELETE FROM late_change WHERE id > 1; UPDATE late_change SET v = 'before' WHERE id = 1");
    Writer w(true);
    ASSERT_TRUE(w.db && w.session > 0);
    if (c.all_held) {
      w.relay->Pause();
    } else {
      w.relay->HoldFrom(c.sql == kUpdate ? c.args[0].AsString() : c.args[1].AsString());
    }
    auto res = w.db->ExecContext(Within(1s), c.sql, c.args);
    ASSERT_FALSE(res);
    EXPECT_TRUE(res.error().Is(cx::ErrDeadlineExceeded())) << res.error().Text();
    if (!c.all_held) {
      EXPECT_EQ(w.relay->Held(), 1);
    }
    if (c.later) {
      ASSERT_TRUE(db_->ExecContext(Within(10s), c.later));
    }
    w.relay->Resume();
    ASSERT_TRUE(Ended(w.session));
    EXPECT_EQ(Stored(c.id), c.want);
  }
}

TEST_F(LateChange, AChangeWaitingForARowLockPastItsDeadlineNeverLands) {
  Writer w(false);
  ASSERT_TRUE(w.db && w.session > 0);
  auto begun = db_->Begin();
  ASSERT_TRUE(begun) << begun.error().Text();
  std::unique_ptr<db::Tx> other = std::move(*begun);
  ASSERT_TRUE(other->ExecContext(Within(10s), "UPDATE late_change SET v = 'later' WHERE id = 1"));
  auto res = w.db->ExecContext(Within(1s), kUpdate, {std::string("waited"), int64_t{1}});
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Is(cx::ErrDeadlineExceeded())) << res.error().Text();
  ASSERT_TRUE(other->Commit());
  ASSERT_TRUE(Ended(w.session));
  EXPECT_EQ(Stored(1), "later");
  // The pool goes on with a new connection.
  EXPECT_TRUE(w.db->ExecContext(Within(10s), kUpdate, {std::string("after"), int64_t{1}}));
  EXPECT_EQ(Stored(1), "after");
}

TEST_F(LateChange, AChangeAnsweredInTimeIsKeptAndAFailedOneIsNot) {
  auto ins = db_->ExecContext(Within(10s), kInsert, {int64_t{3}, std::string("kept")});
  ASSERT_TRUE(ins) << ins.error().Text();
  EXPECT_EQ(ins->RowsAffected().value_or(-1), 1);
  auto dup = db_->ExecContext(Within(10s), kInsert, {int64_t{3}, std::string("dup")});
  ASSERT_FALSE(dup);
  const auto* m = dup.error().As<db::MySQLError>();
  ASSERT_NE(m, nullptr) << dup.error().Text();
  EXPECT_EQ(m->Number, 1062u);
  EXPECT_EQ(Stored(3), "kept");
  // The connection goes on, outside any transaction: a change made next is seen by others at once.
  ASSERT_TRUE(db_->ExecContext(Within(10s), kUpdate, {std::string("next"), int64_t{3}}));
  EXPECT_EQ(Stored(3), "next");
}

}  // namespace
}  // namespace velk::dbtest
