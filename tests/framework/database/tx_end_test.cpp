// A transaction whose statement failed asks the server whether it is still open before anything
// else of it goes: once the server has ended it (a deadlock made it the victim), no later statement
// of it runs and its COMMIT stores nothing, where before they ran on their own, each committed at
// once; where the server undid the statement only (a lock wait timeout), the transaction goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "framework/database/database.h"
#include "tests/framework/database/db_test_support.h"

namespace velk::dbtest {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kDeadlock = 1213;
constexpr unsigned kLockWaitTimeout = 1205;

unsigned Number(const Error& e) {
  const auto* m = e.As<db::MySQLError>();
  return m ? m->Number : 0;
}

class TxEnd : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    Exec("CREATE TABLE IF NOT EXISTS tx_end (id INT PRIMARY KEY); DELETE FROM tx_end");
    Exec("CREATE TABLE IF NOT EXISTS tx_end_weight (v INT); DELETE FROM tx_end_weight");
  }

  std::set<int64_t> Stored() {
    std::set<int64_t> out;
    auto rows = db_->QueryContext(ctx_, "SELECT id FROM tx_end");
    EXPECT_TRUE(rows) << rows.error().Text();
    while (rows && rows->Next()) {
      int64_t id = 0;
      EXPECT_TRUE(rows->Scan({&id}));
      out.insert(id);
    }
    return out;
  }

  // Whether the session's insert has run 100 ms or more (it waits for a row lock), asked until it
  // has or 10 s have passed.
  bool WaitsForALock(int64_t session) {
    for (int i = 0; i < 200; ++i) {
      int64_t n = 0;
      EXPECT_TRUE(db_->QueryRowxContext(ctx_,
                                        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE id = ? AND "
                                        "info LIKE 'INSERT INTO tx_end %' AND time_ms > 100",
                                        {session})
                      .Scan({&n}));
      if (n > 0) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

// The transaction holds row 1 and waits for row 2, which another session holds. That session,
// heavier (it changed more rows), then asks for row 1: the deadlock's victim is the transaction.
// Or the transaction's wait for row 2 runs out (1 s).
TEST_F(TxEnd, NoStatementRunsOnceTheServerHasEndedTheTransaction) {
  struct Case {
    const char* name;
    bool deadlock;
    unsigned failure;
    std::set<int64_t> stored;
  };
  const Case cases[] = {
      {"deadlock", true, kDeadlock, {}},
      {"lock wait timeout", false, kLockWaitTimeout, {1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("DELETE FROM tx_end");
    auto opened = db::NewDatabase(Fixture().Config());
    ASSERT_TRUE(opened) << opened.error().Text();
    auto other = (*opened)->Begin();
    ASSERT_TRUE(other) << other.error().Text();
    auto begun = db_->Begin();
    ASSERT_TRUE(begun) << begun.error().Text();
    db::Tx& tx = **begun;
    int64_t session = 0;
    ASSERT_TRUE(tx.QueryRowxContext(ctx_, "SELECT CONNECTION_ID()").Scan({&session}));
    // The deadlock is made while the transaction waits: its wait must not run out first.
    ASSERT_TRUE(tx.ExecContext(ctx_, c.deadlock ? "SET SESSION innodb_lock_wait_timeout = 50"
                                                : "SET SESSION innodb_lock_wait_timeout = 1"));
    ASSERT_TRUE(tx.ExecContext(ctx_, "INSERT INTO tx_end VALUES (1)"));
    ASSERT_TRUE((*other)->ExecContext(ctx_, "INSERT INTO tx_end_weight SELECT seq FROM seq_1_to_200"));
    ASSERT_TRUE((*other)->ExecContext(ctx_, "INSERT INTO tx_end VALUES (2)"));

    auto waiting = std::async(std::launch::async, [&] { return tx.ExecContext(ctx_, "INSERT INTO tx_end VALUES (2)"); });
    ASSERT_TRUE(WaitsForALock(session));
    if (c.deadlock) {
      auto locked = (*other)->QueryContext(ctx_, "SELECT id FROM tx_end WHERE id = 1 FOR UPDATE");
      EXPECT_TRUE(locked) << "the other session is not the victim: " << locked.error().Text();
    }
    auto failed = waiting.get();
    ASSERT_FALSE(failed);
    EXPECT_EQ(Number(failed.error()), c.failure) << failed.error().Text();

    auto next = tx.ExecContext(ctx_, "INSERT INTO tx_end VALUES (3)");
    auto commit = tx.Commit();
    EXPECT_TRUE((*other)->Rollback());
    EXPECT_EQ(Stored(), c.stored);
    if (c.deadlock) {
      ASSERT_FALSE(next);
      EXPECT_TRUE(next.error().Is(db::ErrTxEnded())) << next.error().Text();
      ASSERT_FALSE(commit);
      EXPECT_TRUE(commit.error().Is(db::ErrTxEnded())) << commit.error().Text();
    } else {
      EXPECT_TRUE(next) << next.error().Text();
      EXPECT_TRUE(commit) << commit.error().Text();
    }
  }
}

}  // namespace
}  // namespace velk::dbtest
