// Statements bounded by their context's deadline: a wait for the server's answer, and the reading
// of rows, give up when it has passed.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "framework/database/database.h"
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

}  // namespace
}  // namespace velk::dbtest
