// Changes given up on at their deadline never take effect afterwards: not when a relay holds
// their bytes past the deadline and then delivers them, nor when they wait for a row lock past it,
// nor when their answer is read only after it; a transaction's COMMIT is bounded by the deadlines
// of its statements. The error names the step that was cut.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/database/database.h"
#include "framework/database/testing.h"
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

// The thread that ran the statement runs again only after the deadline has passed (a loaded host
// wakes a wait a little late): the answer is there, read late.
void PastTheDeadline() { std::this_thread::sleep_for(700ms); }

TEST_F(LateChange, AChangeAnsweredButReadAfterItsDeadlineIsNotCommitted) {
  struct Case {
    const char* what;
    const char* sql;
    db::Args args;
    int64_t id;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"an update", kUpdate, {std::string("read-late"), int64_t{1}}, 1, "before"},
      {"an insert", kInsert, {int64_t{4}, std::string("read-late")}, 4, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Writer w(false);
    ASSERT_TRUE(w.db && w.session > 0);
    db::SetChangeAnsweredHookForTesting(&PastTheDeadline);
    auto res = w.db->ExecContext(Within(400ms), c.sql, c.args);
    db::SetChangeAnsweredHookForTesting(nullptr);
    ASSERT_FALSE(res);
    EXPECT_TRUE(res.error().Is(cx::ErrDeadlineExceeded())) << res.error().Text();
    EXPECT_NE(res.error().Text().find("answered after its deadline, COMMIT not sent"), std::string::npos)
        << res.error().Text();
    ASSERT_TRUE(Ended(w.session));
    EXPECT_EQ(Stored(c.id), c.want);
    // The pool goes on with a new connection.
    EXPECT_TRUE(w.db->ExecContext(Within(10s), kUpdate, {std::string("next"), int64_t{-1}}));
  }
}

// Statements of a transaction under these contexts (none: without a deadline), then its COMMIT
// `later`: it is sent only before the earliest of their deadlines. The outcome is final at once.
TEST_F(LateChange, ATransactionIsCommittedOnlyBeforeTheEarliestDeadlineOfItsStatements) {
  struct Case {
    const char* what;
    std::vector<std::optional<Clock::duration>> statements;
    Clock::duration later;
    bool kept;
  };
  const Case cases[] = {
      {"statements without a deadline", {std::nullopt, std::nullopt}, 600ms, true},
      {"within its statement's deadline", {10s}, 0ms, true},
      {"past its statement's deadline", {400ms}, 600ms, false},
      {"past the earlier deadline, of the later statement", {10s, 400ms}, 600ms, false},
      {"past the earlier deadline, of the first statement", {400ms, std::nullopt}, 600ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exec("UPDATE late_change SET v = 'before' WHERE id = 1");
    auto begun = db_->Begin();
    ASSERT_TRUE(begun) << begun.error().Text();
    std::unique_ptr<db::Tx> tx = std::move(*begun);
    for (const auto& d : c.statements) {
      ASSERT_TRUE(tx->ExecContext(d ? Within(*d) : Context::Background(), kUpdate, {std::string("tx"), int64_t{1}}));
    }
    std::this_thread::sleep_for(c.later);
    bool settled = false;
    tx->OnSettled([&] { settled = true; });
    auto st = tx->Commit();
    EXPECT_EQ(static_cast<bool>(st), c.kept) << (st ? "" : st.error().Text());
    if (!st) {
      EXPECT_TRUE(st.error().Is(cx::ErrDeadlineExceeded())) << st.error().Text();
      EXPECT_NE(st.error().Text().find("COMMIT not sent"), std::string::npos) << st.error().Text();
    }
    EXPECT_TRUE(settled);
    EXPECT_EQ(Stored(1), c.kept ? "tx" : "before");
  }
}

// A COMMIT held on its way is waited for only until the deadline of the transaction's statements,
// not for the connection's read timeout; it is in doubt until the pool has ended its session.
TEST_F(LateChange, ATransactionsCommitIsAwaitedOnlyUntilItsDeadline) {
  Writer w(true);
  ASSERT_TRUE(w.db && w.session > 0);
  auto begun = w.db->Begin();
  ASSERT_TRUE(begun) << begun.error().Text();
  std::unique_ptr<db::Tx> tx = std::move(*begun);
  ASSERT_TRUE(tx->ExecContext(Within(1500ms), kUpdate, {std::string("tx-held"), int64_t{1}}));
  std::atomic<bool> settled{false};
  tx->OnSettled([&] { settled = true; });
  w.relay->HoldFrom("COMMIT");
  const auto start = Clock::now();
  auto st = tx->Commit();
  const auto took = Clock::now() - start;
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(cx::ErrDeadlineExceeded())) << st.error().Text();
  EXPECT_NE(st.error().Text().find("COMMIT was cut at its deadline, the change is in doubt"), std::string::npos)
      << st.error().Text();
  EXPECT_LT(took, 10s);
  EXPECT_EQ(w.relay->Held(), 1);
  ASSERT_TRUE(Ended(w.session));
  const auto until = Clock::now() + 10s;
  while (!settled && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(settled) << "once its session has ended";
  w.relay->Resume();
  EXPECT_EQ(Stored(1), "before");
}

// The error, and so the line that logs it, says whether the statement was cut (its change never
// lands) or its COMMIT (the change is in doubt).
TEST_F(LateChange, TheErrorNamesTheStepThatWasCut) {
  struct Case {
    const char* what;
    std::string hold;
    std::string says;
  };
  const Case cases[] = {
      {"the statement held", "named-step", "sql: the statement was cut at its deadline (connector error"},
      {"its COMMIT held", "COMMIT",
       "sql: COMMIT was cut at its deadline, the change is in doubt until its session has ended (connector error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Writer w(true);
    ASSERT_TRUE(w.db && w.session > 0);
    w.relay->HoldFrom(c.hold);
    auto res = w.db->ExecContext(Within(1s), kUpdate, {std::string("named-step"), int64_t{1}});
    ASSERT_FALSE(res);
    EXPECT_EQ(w.relay->Held(), 1);
    EXPECT_NE(res.error().Text().find(c.says), std::string::npos) << res.error().Text();
    ASSERT_TRUE(Ended(w.session));
    w.relay->Resume();
    EXPECT_EQ(Stored(1), "before");
  }
}

}  // namespace
}  // namespace velk::dbtest
