// What a statement runs under on the server is its own: the bound of its own deadline (a
// transaction's START TRANSACTION and COMMIT too) and the isolation level its own context asks for,
// never what the statement before it on the connection was given; and giving each its own costs no
// statement of its own where the pool's statements take turns on a connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "framework/database/database.h"
#include "framework/database/testing.h"
#include "tests/framework/database/db_test_support.h"
#include "tests/support/mysql/private_server.h"
#include "tests/support/mysql/tcp_relay.h"
#include "tests/support/net/ports.h"

namespace velk::dbtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Context Within(Clock::duration d) { return Context::Background().WithTimeout(d); }

class StatementBounds : public DatabaseTest {
 protected:
  // A pool of one connection on the test database, through `port` if given.
  std::shared_ptr<db::DB> OneConnection(std::optional<uint16_t> port = std::nullopt) {
    db::Config c = Fixture().Config();
    if (port) c.Port = *port;
    c.Conn.Maximum = 1;
    c.Conn.Idle = 1;
    auto opened = db::NewDatabase(c);
    EXPECT_TRUE(opened) << opened.error().Text();
    return opened ? *opened : nullptr;
  }

  // The session's own counts of the statements it ran, by kind, and its id, read on `h`'s one
  // connection by a statement without a deadline.
  static std::map<std::string, int64_t> Session(db::DB& h) {
    std::map<std::string, int64_t> out;
    auto rows = h.QueryContext(Context::Background(),
                               "SELECT VARIABLE_NAME, CAST(VARIABLE_VALUE AS SIGNED) FROM "
                               "information_schema.SESSION_STATUS WHERE VARIABLE_NAME IN ('COM_SET_OPTION', "
                               "'COM_STMT_PREPARE')");
    EXPECT_TRUE(rows) << rows.error().Text();
    while (rows && rows->Next()) {
      std::string name;
      int64_t n = 0;
      EXPECT_TRUE(rows->Scan({&name, &n}));
      out[name] = n;
    }
    EXPECT_TRUE(h.QueryRowxContext(Context::Background(), "SELECT CONNECTION_ID()").Scan({&out["ID"]}));
    return out;
  }
};

// A create's statements beside those of another request with a longer limit, and a long write whose
// seconds count down, one after another on a pool's one connection: each goes alone, none with a
// setting sent before it, and none is prepared again.
TEST_F(StatementBounds, RequestsWithOtherLimitsOnOneConnectionSendOnlyTheirStatements) {
  Exec("CREATE TABLE IF NOT EXISTS bound_turns (id INT PRIMARY KEY, v INT NOT NULL); DELETE FROM bound_turns; "
       "INSERT INTO bound_turns VALUES (1, 0)");
  auto h = OneConnection();
  ASSERT_TRUE(h);
  auto round = [&](bool long_write) {
    // A create: its claim's statement (its own lock wait, 5 s), the claim read back and its write
    // (its request's 3 s), the claim removed.
    const auto claim = db::ReadCommitted(db::LockWaitsAtMost(Within(5s), 1s));
    EXPECT_TRUE(h->ExecContext(claim, "UPDATE bound_turns SET v = v + 1 WHERE id = ?", {1}));
    const auto request = Within(3s);
    int64_t v = 0;
    EXPECT_TRUE(h->QueryRowxContext(request, "SELECT v FROM bound_turns WHERE id = ?", {1}).Scan({&v}));
    auto write = h->Begin(db::ReadCommitted(request));
    ASSERT_TRUE(write) << write.error().Text();
    EXPECT_TRUE(
        (*write)->QueryRowxContext(request, "SELECT v FROM bound_turns WHERE id = ? FOR UPDATE", {1}).Scan({&v}));
    EXPECT_TRUE((*write)->ExecContext(request, "UPDATE bound_turns SET v = v + 1 WHERE id = ?", {1}));
    EXPECT_TRUE((*write)->Commit());
    EXPECT_TRUE(h->ExecContext(db::ReadCommitted(db::LockWaitsAtMost(Within(5s), 1s)),
                               "UPDATE bound_turns SET v = v + 1 WHERE id = ?", {1}));
    // Another request, of a limit of 80 s.
    EXPECT_TRUE(h->QueryRowxContext(Within(80s), "SELECT COUNT(*) FROM bound_turns").Scan({&v}));
    // A long write: its deadline's seconds count down between its statements.
    const auto lasting = Within(20s);
    auto batch = h->Begin(db::ReadCommitted(lasting));
    ASSERT_TRUE(batch) << batch.error().Text();
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE((*batch)->ExecContext(lasting, "UPDATE bound_turns SET v = v + 1 WHERE id = ?", {1}));
      if (long_write && i < 2) std::this_thread::sleep_for(1050ms);
    }
    EXPECT_TRUE((*batch)->Commit());
  };
  // The first round prepares the statements and sets the session's level for the writes.
  round(false);
  (void)Session(*h);
  const auto before = Session(*h);
  round(true);
  const auto after = Session(*h);
  ASSERT_EQ(after.at("ID"), before.at("ID")) << "the pool's connection was replaced";
  EXPECT_EQ(after.at("COM_SET_OPTION") - before.at("COM_SET_OPTION"), 0) << "settings sent beside the statements";
  EXPECT_EQ(after.at("COM_STMT_PREPARE") - before.at("COM_STMT_PREPARE"), 0) << "statements prepared again";
}

// What a statement that locks rows runs at, seen by the statement itself: a transaction's and a
// change's rows say their session's level as they ran, a locking read answers it.
class Levels {
 public:
  explicit Levels(db::DB& h) : h_(h) {}

  enum class Kind { kTransaction, kChange, kLockingRead };

  Result<std::string> Seen(Kind kind, bool read_committed) {
    const Context ctx = read_committed ? db::ReadCommitted(Within(10s)) : Within(10s);
    const int64_t step = ++step_;
    const std::string record = "INSERT INTO level_seen (step, level) SELECT ?, @@tx_isolation";
    switch (kind) {
      case Kind::kTransaction: {
        auto tx = h_.Begin(ctx);
        if (!tx) return Fail(tx.error());
        if (auto r = (*tx)->ExecContext(ctx, record, {step}); !r) return Fail(r.error());
        if (auto st = (*tx)->Commit(); !st) return Fail(st.error());
        break;
      }
      case Kind::kChange:
        if (auto r = h_.ExecContext(ctx, record, {step}); !r) return Fail(r.error());
        break;
      case Kind::kLockingRead: {
        std::string level;
        auto row = h_.QueryRowxContext(ctx, "SELECT @@tx_isolation FROM level_seen LIMIT 1 FOR UPDATE");
        if (auto st = row.Scan({&level}); !st) return Fail(st.error());
        return level;
      }
    }
    std::string level;
    if (auto st = h_.QueryRowxContext(ctx, "SELECT level FROM level_seen WHERE step = ?", {step}).Scan({&level}); !st)
      return Fail(st.error());
    return level;
  }

 private:
  db::DB& h_;
  int64_t step_ = 0;
};

// On one connection, each statement that locks rows runs at the level its context asks for, after
// one that ran at the other; where the session's level cannot be set, the connection goes and the
// next statement runs at its level on another.
TEST_F(StatementBounds, EachStatementThatLocksRowsRunsAtItsOwnLevel) {
  Exec("CREATE TABLE IF NOT EXISTS level_seen (step INT PRIMARY KEY, level VARCHAR(32) NOT NULL); "
       "DELETE FROM level_seen; INSERT INTO level_seen VALUES (0, '')");
  test::mysql::TcpRelay relay(Fixture().server().host, Fixture().server().port);
  ASSERT_TRUE(relay.ok());
  auto h = OneConnection(relay.Port());
  ASSERT_TRUE(h);
  Levels levels(*h);
  using Kind = Levels::Kind;
  const std::string rc = "READ-COMMITTED", own = "REPEATABLE-READ";
  struct Step {
    const char* what;
    Kind kind;
    bool read_committed;
  };
  for (const Step& s : {Step{"a write at READ COMMITTED", Kind::kTransaction, true},
                        Step{"a change at the session's own level", Kind::kChange, false},
                        Step{"a change at READ COMMITTED", Kind::kChange, true},
                        Step{"a locking read at the session's own level", Kind::kLockingRead, false},
                        Step{"a locking read at READ COMMITTED", Kind::kLockingRead, true},
                        Step{"a write at the session's own level", Kind::kTransaction, false},
                        Step{"a write at READ COMMITTED again", Kind::kTransaction, true},
                        Step{"a locking read at the session's own level again", Kind::kLockingRead, false}}) {
    SCOPED_TRACE(s.what);
    auto seen = levels.Seen(s.kind, s.read_committed);
    ASSERT_TRUE(seen) << seen.error().Text();
    EXPECT_EQ(*seen, s.read_committed ? rc : own);
  }
  EXPECT_EQ(relay.Accepted(), 1);

  // The session's own level refused once it runs at READ COMMITTED: what asked for it fails, and its
  // connection is not used again.
  auto at_rc = levels.Seen(Kind::kTransaction, true);
  ASSERT_TRUE(at_rc) << at_rc.error().Text();
  ASSERT_EQ(*at_rc, rc);
  relay.Rewrite("isolation level repeatable read", "isolation level repeatable rexd");
  // A round trip through the relay: it rewrites from then on.
  ASSERT_TRUE(h->ExecContext(ctx_, "SELECT 1"));
  for (Kind kind : {Kind::kTransaction, Kind::kChange}) {
    SCOPED_TRACE(kind == Kind::kTransaction ? "a write" : "a change");
    auto refused = levels.Seen(kind, false);
    EXPECT_FALSE(refused) << "run at " << *refused;
    auto next = levels.Seen(kind, false);
    ASSERT_TRUE(next) << next.error().Text();
    EXPECT_EQ(*next, own);
    ASSERT_TRUE(levels.Seen(Kind::kTransaction, true));
  }
  EXPECT_EQ(relay.Accepted(), 3);
}

// A backup's lock held on a server of the test's own: the COMMIT waits for it.
class StatementBoundsOnAServerOfItsOwn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new test::mysql::PrivateServer(velk::testing::ReservePort());
    why_ = server_->Start();
    if (!why_.empty()) return;
    auto setup = db::NewDatabase(server_->Config());
    if (!setup) {
      why_ = setup.error().Text();
      return;
    }
    for (const char* sql : {"CREATE DATABASE bounds", "CREATE TABLE bounds.t (id INT PRIMARY KEY, v INT NOT NULL)"})
      if (auto r = (*setup)->ExecContext(Context::Background(), sql); !r) why_ = r.error().Text();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(why_.empty()) << why_; }

  static db::Config Config(uint64_t maximum) {
    db::Config c = server_->Config("bounds");
    c.Conn.Maximum = maximum;
    c.Conn.Idle = maximum;
    return c;
  }

  static test::mysql::PrivateServer* server_;
  static std::string why_;
};

test::mysql::PrivateServer* StatementBoundsOnAServerOfItsOwn::server_ = nullptr;
std::string StatementBoundsOnAServerOfItsOwn::why_;

// Commits held up on the server once their statements have answered.
struct BackupLock {
  std::shared_ptr<db::DB> holder;
  std::future<void> lifted;

  // Takes the lock, and lifts it `after` later.
  void Hold(Clock::duration after) {
    auto taken = holder->ExecContext(Context::Background(), "FLUSH TABLES WITH READ LOCK");
    ASSERT_TRUE(taken) << taken.error().Text();
    lifted = std::async(std::launch::async, [h = holder, after] {
      std::this_thread::sleep_for(after);
      EXPECT_TRUE(h->ExecContext(Context::Background(), "UNLOCK TABLES"));
    });
  }
};

std::atomic<BackupLock*> g_lock_at_answer{nullptr};

// After a statement with a deadline of 1 s on a pool's one connection, a change of 5 s whose COMMIT
// the server holds 2.5 s (alone, or the transaction of a statement with a lock wait of its own):
// the COMMIT waits and the change is kept, rather than the server ending it at the 1 s bound of
// the statement before, as if its own deadline had come.
TEST_F(StatementBoundsOnAServerOfItsOwn, ACommitRunsUnderItsOwnBoundNotTheOneOfTheStatementBefore) {
  auto opened = db::NewDatabase(Config(1));
  ASSERT_TRUE(opened) << opened.error().Text();
  auto h = *opened;
  auto locker = db::NewDatabase(Config(1));
  ASSERT_TRUE(locker) << locker.error().Text();
  for (const bool alone : {true, false}) {
    SCOPED_TRACE(alone ? "a change alone" : "a transaction");
    const int64_t id = alone ? 1 : 2;
    ASSERT_TRUE(h->ExecContext(Context::Background(), "REPLACE INTO t VALUES (?, 0)", {id}));
    ASSERT_TRUE(h->ExecContext(Within(1s), "SELECT 1"));
    BackupLock lock{*locker, {}};
    const auto ctx = db::LockWaitsAtMost(Within(5s), 1s);
    const auto sent = Clock::now();
    Status stored;
    if (alone) {
      g_lock_at_answer = &lock;
      db::SetChangeAnsweredHookForTesting([] {
        if (auto* l = g_lock_at_answer.exchange(nullptr)) l->Hold(2500ms);
      });
      auto r = h->ExecContext(ctx, "UPDATE t SET v = 1 WHERE id = ?", {id});
      db::SetChangeAnsweredHookForTesting(nullptr);
      if (!r) stored = Fail(r.error());
    } else {
      auto tx = h->Begin(ctx);
      ASSERT_TRUE(tx) << tx.error().Text();
      ASSERT_TRUE((*tx)->ExecContext(ctx, "UPDATE t SET v = 1 WHERE id = ?", {id}));
      lock.Hold(2500ms);
      stored = (*tx)->Commit();
    }
    const auto took = Clock::now() - sent;
    ASSERT_TRUE(lock.lifted.valid()) << "the lock was not taken";
    lock.lifted.get();
    EXPECT_TRUE(stored) << stored.error().Text() << " after "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_GE(took, 2s);
    int64_t v = -1;
    EXPECT_TRUE(h->QueryRowxContext(Context::Background(), "SELECT v FROM t WHERE id = ?", {id}).Scan({&v}));
    EXPECT_EQ(v, 1);
  }
}

}  // namespace
}  // namespace velk::dbtest
