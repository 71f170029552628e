/*
 * Runs the database handle against a real server: opening and its error texts, binding and
 * scanning values, transactions, and the connection pool under load and refusals. Most tests use
 * the fixture's handle and context, while those on pool limits open a handle of their own, so that
 * its counts show only their connections. Open rows and open transactions hold a connection, which
 * the pool tests use to fill a pool on purpose. The seq_1_to_N tables are MariaDB's sequence
 * tables, which give N rows without a table being created.
 */
#include "framework/database/database.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "framework/database/scan.h"
#include "tests/framework/database/db_test_support.h"
#include "tests/support/mysql/private_server.h"
#include "tests/support/record/record_test_util.h"

namespace velk::dbtest {
namespace {

using namespace std::chrono_literals;
using db::Time;
using velk::testing::ScopedZone;

// Binds to port 0, so that the kernel picks a free loopback port, and reads back which one it was.
// Closing the socket gives the port up again: nothing listens there, and nothing reserves it, so
// callers use the number at once.
uint16_t UnusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// ---- opening ----

TEST_F(DatabaseTest, WrongPortFailsNamingDriverHostAndPortButNeverThePassword) {
  const std::string secret = "Sup3r-Secret-Pw!";
  db::Config c = Fixture().Config();
  c.Port = UnusedPort();
  c.Password = secret;
  c.Timeout = 3s;
  // The capture has to start before the open, whose log line is checked below.
  CaptureLogs logs;
  auto r = db::NewDatabase(c);
  ASSERT_FALSE(r);
  const std::string text = r.error().Text();
  // Only this head is fixed. What follows is the connector's own text, which is checked for being
  // there and not for its wording.
  const std::string head = fmt::format("connect to mysql database {}:{} failed: ", c.Host, c.Port);
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
  EXPECT_GT(text.size(), head.size());
  EXPECT_EQ(text.find(secret), std::string::npos);
  EXPECT_TRUE(r.error().As<db::MySQLError>()) << "the connector's error stays in the chain";
  const std::string all = logs.All();
  EXPECT_NE(all.find("\"msg\":\"connect to database failed\""), std::string::npos) << all;
  EXPECT_NE(all.find("\"driver\":\"mysql\""), std::string::npos) << all;
  EXPECT_NE(all.find(fmt::format("\"port\":{}", c.Port)), std::string::npos) << all;
  EXPECT_NE(all.find("\"caller\":\"database/database.cpp:"), std::string::npos) << all;
  EXPECT_EQ(all.find(secret), std::string::npos) << all;
}

// Host and port are right here and only the password is wrong, so the refusal comes from the
// server and carries its text instead of a connect failure.
TEST_F(DatabaseTest, RefusedCredentialsNeverShowThePassword) {
  const std::string secret = "Wrong-Pw-4711";
  db::Config c = Fixture().Config();
  c.Password = secret;
  CaptureLogs logs;
  auto r = db::NewDatabase(c);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("Access denied"), std::string::npos) << r.error().Text();
  EXPECT_EQ(r.error().Text().find(secret), std::string::npos);
  EXPECT_EQ(logs.All().find(secret), std::string::npos);
}

TEST_F(DatabaseTest, DmDriverFailsThroughTheConnectPath) {
  db::Config c = Fixture().Config();
  c.Driver = "dm";
  // The refusal depends on the driver's name alone, so no server has to exist under this host
  // name.
  c.Host = "db1";
  c.Port = 5236;
  CaptureLogs logs;
  auto r = db::NewDatabase(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "connect to dm database db1:5236 failed: DM driver is not available in this build");
  EXPECT_TRUE(r.error().Is(db::ErrDmDriverNotAvailable()));
  EXPECT_NE(logs.All().find("\"driver\":\"dm\""), std::string::npos);

  // An unknown driver takes the same path: the same head with driver, host and port, then its own
  // reason.
  c.Driver = "postgres";
  r = db::NewDatabase(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "connect to postgres database db1:5236 failed: sql: unknown driver \"postgres\" (forgotten import?)");
}

// A timeout of zero means a deadline that is already over, not an open-ended wait.
TEST_F(DatabaseTest, NonPositiveTimeoutHasAlreadyPassed) {
  db::Config c = Fixture().Config();
  c.Timeout = 0s;
  auto r = db::NewDatabase(c);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(framework::context::ErrDeadlineExceeded())) << r.error().Text();
}

TEST_F(DatabaseTest, OpensWithOneIdleConnectionAndKeepsItsSettings) {
  auto r = db::NewDatabase(Fixture().Config());
  ASSERT_TRUE(r) << r.error().Text();
  auto& h = **r;
  EXPECT_EQ(h.Config().Database, Fixture().name());
  EXPECT_EQ(h.DriverName(), "mysql");
  // MySQL takes ? placeholders itself, so Rebind hands the query back unchanged.
  EXPECT_EQ(h.Rebind("SELECT ? FROM t WHERE a = ?"), "SELECT ? FROM t WHERE a = ?");
  auto s = h.Stats();
  // Opening makes one connection to prove that the server answers and then keeps it idle in the
  // pool.
  EXPECT_EQ(s.OpenConnections, 1u);
  EXPECT_EQ(s.Idle, 1u);
  EXPECT_EQ(s.MaxOpenConnections, Fixture().Config().Conn.Maximum);
}

// ---- values ----

TEST_F(DatabaseTest, BindsEveryValueAndReadsItBack) {
  Exec(
      "CREATE TABLE kinds (id BIGINT AUTO_INCREMENT PRIMARY KEY, i BIGINT, u BIGINT UNSIGNED, d DOUBLE, b TINYINT(1),"
      " s VARCHAR(255), t DATETIME, dec_ DECIMAL(10,2), txt LONGTEXT, n VARCHAR(10) NULL, e SMALLINT)");
  // Quotes, a statement end, a comment mark and multi-byte UTF-8 characters: a bound value must
  // come back byte for byte and never be read as SQL.
  const std::string hostile = "it's \"quoted\"; DROP TABLE kinds; -- \xE4\xB8\xAD\xE6\x96\x87";
  // Longer than 65535 bytes, so the length does not fit in two bytes and the value needs the
  // LONGTEXT column.
  const std::string long_text(70000, 'x');
  // A scoped enum is bound and read through its underlying 16-bit integer.
  enum class Kind : int16_t { Three = 3 };
  const Time when = Time::LocalDate(2024, 3, 5, 14, 7, 9);
  auto res = db_->ExecContext(ctx_, "INSERT INTO kinds (i,u,d,b,s,t,dec_,txt,n,e) VALUES (?,?,?,?,?,?,?,?,?,?)",
                              {std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max(), 2.5, true,
                               hostile, when, "12.34", long_text, nullptr, Kind::Three});
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->RowsAffected().value(), 1);
  // The table was just created, so its first automatic id is 1.
  EXPECT_EQ(res->LastInsertId().value(), 1);

  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  bool b = false;
  std::string s, dec, txt, local_text;
  Time t;
  // Starts with a value, so that the NULL column must clear it to pass.
  std::optional<std::string> n = "set";
  Kind e{};
  // The last column lets the server format the stored time itself, which shows the digits in the
  // table apart from the client's own conversion.
  auto scan = db_->QueryRowxContext(ctx_,
                                    "SELECT i,u,d,b,s,t,dec_,txt,n,e,DATE_FORMAT(t,'%Y-%m-%d %H:%i:%s') FROM kinds WHERE id = ?",
                                    {1})
                  .Scan({&i, &u, &d, &b, &s, &t, &dec, &txt, &n, &e, &local_text});
  ASSERT_TRUE(scan) << scan.error().Text();
  EXPECT_EQ(i, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(u, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(d, 2.5);
  EXPECT_TRUE(b);
  EXPECT_EQ(s, hostile);
  EXPECT_EQ(t, when);
  EXPECT_EQ(dec, "12.34");
  EXPECT_EQ(txt, long_text);
  EXPECT_FALSE(n.has_value());
  EXPECT_EQ(e, Kind::Three);
  EXPECT_EQ(local_text, "2024-03-05 14:07:09");
}

// A zone other than UTC tells local time apart from UTC.
TEST_F(DatabaseTest, DateTimesAreWrittenAndReadAsLocalTime) {
  ScopedZone zone("Asia/Shanghai");
  Exec("CREATE TABLE times (id INT PRIMARY KEY, t DATETIME NULL)");
  // A DATETIME column has no zone, so the handle must write the local digits: 03:04:05 UTC is
  // stored as 11:04:05 and read back as the same instant with an offset of 28800 s.
  const Time utc = Time::Date(2024, 1, 2, 3, 4, 5, 0, 0);  // 11:04:05 in Shanghai
  ASSERT_TRUE(db_->ExecContext(ctx_, "INSERT INTO times VALUES (1, ?), (2, ?)", {utc, Time()}));

  std::string stored, as_text;
  Time back;
  // The same column is scanned into a Time and into a string; the string gets the date and time
  // with its zone offset.
  ASSERT_TRUE(db_->QueryRowxContext(ctx_, "SELECT DATE_FORMAT(t,'%Y-%m-%d %H:%i:%s'), t, t FROM times WHERE id = 1")
                  .Scan({&stored, &back, &as_text}));
  EXPECT_EQ(stored, "2024-01-02 11:04:05");
  EXPECT_EQ(back, utc);
  EXPECT_EQ(back.Offset(), 8 * 3600);
  EXPECT_EQ(as_text, "2024-01-02T11:04:05+08:00");

  // Starts as the present time, so a zero result can only have come from the scan.
  Time zero = Time::Now();
  ASSERT_TRUE(db_->QueryRowxContext(ctx_, "SELECT t FROM times WHERE id = 2").Scan({&zero}));
  EXPECT_TRUE(zero.IsZero());
}

// A scan that cannot keep the value fails instead of storing a default: NULL needs a std::optional
// or the like, and text that is no number is refused for an integer.
TEST_F(DatabaseTest, NullNeedsANullableDestination) {
  std::string s = "kept";
  auto r = db_->QueryRowxContext(ctx_, "SELECT NULL AS name").Scan({&s});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "sql: Scan error on column index 0, name \"name\": converting NULL to string is unsupported");
  int64_t n = 0;
  r = db_->QueryRowxContext(ctx_, "SELECT 'abc' AS v").Scan({&n});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("invalid syntax"), std::string::npos) << r.error().Text();
}

// QueryRowxContext gives back no error of its own. An empty result and a failed query both come
// out of Scan, where IsNotExistsRowError tells them apart.
TEST_F(DatabaseTest, SingleRowReportsNoRowsAndQueryFailuresWhenScanned) {
  int64_t v = 0;
  auto none = db_->QueryRowxContext(ctx_, "SELECT 1 FROM DUAL WHERE 1 = ?", {2}).Scan({&v});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(db::ErrNoRows()));
  EXPECT_TRUE(db::IsNotExistsRowError(none.error()));
  EXPECT_EQ(none.error().Text(), "sql: no rows in result set");

  // The misspelt keyword makes the server answer with its syntax error 1064, which keeps its
  // number and state in the chain.
  auto bad = db_->QueryRowxContext(ctx_, "SELEC 1").Scan({&v});
  ASSERT_FALSE(bad);
  ASSERT_TRUE(bad.error().As<db::MySQLError>());
  EXPECT_EQ(bad.error().As<db::MySQLError>()->Number, 1064u);
  EXPECT_EQ(bad.error().Text().rfind("Error 1064 (42000): ", 0), 0u) << bad.error().Text();
  EXPECT_FALSE(db::IsNotExistsRowError(bad.error()));

  // Three rows match; Scan takes the first one and drops the rest without an error.
  auto first = db_->QueryRowxContext(ctx_, "SELECT seq FROM seq_1_to_3 ORDER BY seq").Scan({&v});
  ASSERT_TRUE(first);
  EXPECT_EQ(v, 1);
}

// Both directions are counted: arguments against placeholders, and destinations against columns.
TEST_F(DatabaseTest, ArgumentsMustMatchThePlaceholders) {
  auto r = db_->ExecContext(ctx_, "SELECT ?, ?", {1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "sql: expected 2 arguments, got 1");
  int64_t a = 0;
  auto s = db_->QueryRowxContext(ctx_, "SELECT 1, 2").Scan({&a});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "sql: expected 2 destination arguments in Scan, not 1");
}

TEST_F(DatabaseTest, RowsReadByNameAndAsValueLists) {
  auto rows = db_->QueryxContext(ctx_, "SELECT 7 AS a, 'x' AS b, NULL AS c");
  ASSERT_TRUE(rows) << rows.error().Text();
  ASSERT_TRUE(rows->Next());
  EXPECT_EQ(rows->Columns(), (std::vector<std::string>{"a", "b", "c"}));
  std::string b;
  int64_t a = 0;
  std::optional<int64_t> missing = 5;
  // Destinations are matched by column name and not by place. Column c has no destination here and
  // is passed over without an error.
  ASSERT_TRUE(rows->ScanByName({{"b", &b}, {"a", &a}, {"zz", &missing}}));
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, "x");
  EXPECT_EQ(missing, 5) << "a destination without a column is left alone";
  // Reads the current row a second time, so ScanByName has not moved the cursor. NULL becomes an
  // empty Value.
  auto values = rows->SliceScan();
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, (std::vector<db::Value>{int64_t{7}, std::string("x"), db::Value()}));
  EXPECT_FALSE(rows->Next());
  EXPECT_FALSE(rows->Err());
}

TEST_F(DatabaseTest, BindNamedRewritesNamesToPlaceholders) {
  // Each use of a name gets a placeholder and an argument of its own, so :a appears twice in the
  // list and gives {1, 2, 1}. A name may contain a dot, and a doubled colon stands for a single
  // one, even inside quotes.
  auto q = db_->BindNamed("SELECT :a + :b.c, '::' , :a", {{"a", 1}, {"b.c", 2}});
  ASSERT_TRUE(q) << q.error().Text();
  EXPECT_EQ(q->query, "SELECT ? + ?, ':' , ?");
  EXPECT_EQ(q->args, (db::Args{1, 2, 1}));
  int64_t sum = 0, again = 0;
  std::string colon;
  ASSERT_TRUE(db_->QueryRowxContext(ctx_, q->query, q->args).Scan({&sum, &colon, &again}));
  EXPECT_EQ(sum, 3);
  // A name without a value is an error that tells which one.
  auto missing = db_->BindNamed("SELECT :nope", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find("nope"), std::string::npos);
}

// The count is of rows changed, not of rows matched: setting v to the 10 it already holds matches
// row 1 and still reports 0. A caller cannot tell that case from a missing row by the count.
TEST_F(DatabaseTest, UpdateThatChangesNothingCountsNoRow) {
  Exec("CREATE TABLE upd (id INT PRIMARY KEY, v INT); INSERT INTO upd VALUES (1, 10)");
  struct Case {
    // Holds the label for failure messages; the statement itself is the same for all cases.
    const char* sql;
    int v, id;
    int64_t want;
  };
  for (const Case& c : {Case{"same value", 10, 1, 0}, Case{"no such row", 20, 2, 0}, Case{"change", 20, 1, 1}}) {
    auto r = db_->ExecContext(ctx_, "UPDATE upd SET v = ? WHERE id = ?", {c.v, c.id});
    ASSERT_TRUE(r) << c.sql;
    EXPECT_EQ(r->RowsAffected().value(), c.want) << c.sql;
  }
}

// ---- transactions ----

// Repositories see an ExtContext; whether it is the pool or a transaction is not their business.
Status InsertThrough(db::ExtContext& ext, const Context& ctx, int id) {
  auto r = ext.ExecContext(ctx, "INSERT INTO txt_rows (id) VALUES (?)", {id});
  if (!r) return Fail(r.error());
  return {};
}

// The result of the scan is dropped, so a failed query shows as -1, which no expected count
// equals.
int64_t CountThrough(db::ExtContext& ext, const Context& ctx) {
  int64_t n = -1;
  (void)ext.QueryRowxContext(ctx, "SELECT COUNT(*) FROM txt_rows").Scan({&n});
  return n;
}

TEST_F(DatabaseTest, TransactionStatementsDisappearOnRollbackAndStayOnCommit) {
  // InnoDB is named because rollback needs a transactional engine; with another one the rows could
  // stay.
  Exec("CREATE TABLE txt_rows (id INT PRIMARY KEY) ENGINE=InnoDB");
  {
    auto tx = db_->Begin();
    ASSERT_TRUE(tx) << tx.error().Text();
    ASSERT_TRUE(InsertThrough(**tx, ctx_, 1));
    ASSERT_TRUE(InsertThrough(**tx, ctx_, 2));
    EXPECT_EQ(CountThrough(**tx, ctx_), 2);
    EXPECT_EQ(CountThrough(*db_, ctx_), 0) << "not visible outside before commit";
    ASSERT_TRUE((*tx)->Rollback());
    EXPECT_EQ(CountThrough(*db_, ctx_), 0);
    // After its end a transaction refuses both a second end and further statements with the same
    // error.
    EXPECT_TRUE((*tx)->Commit().error().Is(db::ErrTxDone()));
    EXPECT_TRUE((*tx)->ExecContext(ctx_, "SELECT 1").error().Is(db::ErrTxDone()));
  }
  {
    auto tx = db_->Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(InsertThrough(**tx, ctx_, 3));
    ASSERT_TRUE((*tx)->Commit());
    EXPECT_EQ(CountThrough(*db_, ctx_), 1);
  }
  {
    // Goes out of scope with its insert neither committed nor rolled back. The row must vanish, so
    // the count stays at the 1 left by the commit before it.
    auto tx = db_->Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(InsertThrough(**tx, ctx_, 4));
  }  // dropped without commit
  EXPECT_EQ(CountThrough(*db_, ctx_), 1);
  // All three ways of ending a transaction have given its connection back.
  EXPECT_EQ(db_->Stats().InUse, 0u);
}

TEST_F(DatabaseTest, TransactionIsPinnedToOneConnection) {
  auto tx = db_->Begin();
  ASSERT_TRUE(tx);
  int64_t first = 0, id = 0;
  // The server's session id tells which connection a statement ran on.
  ASSERT_TRUE((*tx)->QueryRowxContext(ctx_, "SELECT CONNECTION_ID()").Scan({&first}));
  for (int i = 0; i < 5; ++i) {
    // Pool traffic in between must not move the transaction.
    ASSERT_TRUE(db_->ExecContext(ctx_, "SELECT 1"));
    ASSERT_TRUE((*tx)->QueryRowxContext(ctx_, "SELECT CONNECTION_ID()").Scan({&id}));
    EXPECT_EQ(id, first);
  }
  ASSERT_TRUE((*tx)->Commit());
}

TEST_F(DatabaseTest, EndingATransactionClosesItsOpenRows) {
  auto tx = db_->Begin();
  ASSERT_TRUE(tx);
  // A thousand rows, of which one is read, so the result is still open when the next statement
  // comes.
  auto rows = (*tx)->QueryContext(ctx_, "SELECT seq FROM seq_1_to_1000");
  ASSERT_TRUE(rows);
  ASSERT_TRUE(rows->Next());
  // A transaction has a single connection, and the unread rows occupy it, so a second statement is
  // refused rather than queued.
  auto busy = (*tx)->ExecContext(ctx_, "SELECT 1");
  ASSERT_FALSE(busy);
  EXPECT_NE(busy.error().Text().find("still open"), std::string::npos);
  // The end closes the rows first, and the connection returns to the pool even though rows is
  // still in scope.
  ASSERT_TRUE((*tx)->Rollback());
  EXPECT_FALSE(rows->Next());
  EXPECT_EQ(db_->Stats().InUse, 0u);
}

// ---- pool ----

std::shared_ptr<db::DB> OpenWith(void (*change)(db::ConnConfig&)) {
  // Changes only the pool limits of the shared test configuration. On failure it records the error
  // and returns null, which is why each caller asserts the handle before using it.
  db::Config c = test::mysql::TestDatabase::Shared().Config();
  change(c.Conn);
  auto r = db::NewDatabase(c);
  EXPECT_TRUE(r) << r.error().Text();
  return r ? *r : nullptr;
}

// The connection is back in the pool when this returns, so two calls in a row get the same id
// unless the pool replaced the connection. A failed query fails the test and returns 0.
int64_t ConnectionId(db::DB& h) {
  int64_t id = 0;
  EXPECT_TRUE(h.QueryRowxContext(Context(), "SELECT CONNECTION_ID()").Scan({&id}));
  return id;
}

TEST_F(DatabaseTest, PoolWaitsAtItsMaximumUntilTheContextEnds) {
  auto h = OpenWith([](db::ConnConfig& c) { c.Maximum = 2; c.Idle = 2; });
  ASSERT_TRUE(h);
  // The two open results hold both connections for as long as they are not closed.
  auto a = h->QueryContext(ctx_, "SELECT seq FROM seq_1_to_1000");
  auto b = h->QueryContext(ctx_, "SELECT seq FROM seq_1_to_1000");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(h->Stats().InUse, 2u);
  framework::context::CancelFunc cancel;
  auto short_ctx = ctx_.WithTimeout(150ms, &cancel);
  // With both connections taken the statement can only wait, and the 150 ms deadline ends that
  // wait. No third connection may be opened for it.
  auto c = h->ExecContext(short_ctx, "SELECT 1");
  cancel();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Is(framework::context::ErrDeadlineExceeded())) << c.error().Text();
  auto s = h->Stats();
  EXPECT_EQ(s.OpenConnections, 2u);
  EXPECT_GE(s.WaitCount, 1u);
  // Closing one result frees its connection, and the next statement is served at once.
  ASSERT_TRUE(a->Close());
  EXPECT_TRUE(h->ExecContext(ctx_, "SELECT 1"));
}

TEST_F(DatabaseTest, PoolKeepsAtMostItsIdleLimit) {
  auto h = OpenWith([](db::ConnConfig& c) { c.Maximum = 3; c.Idle = 1; });
  ASSERT_TRUE(h);
  {
    // Three results open at the same time force three connections. At the end of the block all are
    // given back; one stays idle and the pool closes the other two.
    std::vector<db::Rows> open;
    for (int i = 0; i < 3; ++i) open.push_back(std::move(*h->QueryContext(ctx_, "SELECT seq FROM seq_1_to_1000")));
    EXPECT_EQ(h->Stats().OpenConnections, 3u);
  }
  auto s = h->Stats();
  EXPECT_EQ(s.OpenConnections, 1u);
  EXPECT_EQ(s.Idle, 1u);
}

TEST_F(DatabaseTest, ConnectionsPastTheirLifeOrIdleLifeAreNotReused) {
  struct Case {
    const char* name;
    void (*change)(db::ConnConfig&);
    uint64_t open_after;  // an idle connection is dropped when the pool next looks at it
  };
  // A life of 1 ns is over by the time a connection is given back, so it is closed then and 0 stay
  // open. An idle life of 1 ns is noticed at the next request: the second call drops the first
  // connection and opens another, which remains, so 1 is open.
  for (const Case& c : {Case{"life", [](db::ConnConfig& c) { c.Life = 1ns; }, 0},
                        Case{"idle life", [](db::ConnConfig& c) { c.IdleLife = 1ns; }, 1}}) {
    auto h = OpenWith(c.change);
    ASSERT_TRUE(h);
    const int64_t first = ConnectionId(*h);
    EXPECT_NE(ConnectionId(*h), first) << c.name;
    EXPECT_EQ(h->Stats().OpenConnections, c.open_after) << c.name;
  }
}

TEST_F(DatabaseTest, ConnectionKilledByTheServerIsReplaced) {
  auto h = OpenWith([](db::ConnConfig& c) { c.Maximum = 1; c.Idle = 1; });
  ASSERT_TRUE(h);
  const int64_t victim = ConnectionId(*h);
  // Sent from the fixture's handle, as the pool under test has just the one connection that is to
  // be killed.
  Exec(fmt::format("KILL CONNECTION {}", victim));
  // KILL only asks; wait until the server has let the connection go.
  for (int i = 0; i < 250; ++i) {
    int64_t left = 1;
    ASSERT_TRUE(db_->QueryRowxContext(ctx_, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ?", {victim})
                    .Scan({&left}));
    if (left == 0) break;
    std::this_thread::sleep_for(20ms);
  }
  // The pool's idle connection is dead on the server's side by now. The query must still succeed,
  // on a new connection, without the caller seeing an error.
  const int64_t next = ConnectionId(*h);
  EXPECT_NE(next, 0);
  EXPECT_NE(next, victim);
}

TEST_F(DatabaseTest, ConcurrentQueriesShareTheLimitedPool) {
  auto h = OpenWith([](db::ConnConfig& c) { c.Maximum = 3; c.Idle = 3; });
  ASSERT_TRUE(h);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        int64_t v = 0;
        // Each thread and round sends a number of its own, such as 205 for thread 2 and round 5,
        // and expects 206. An answer handed to the wrong thread would therefore show as a failure.
        if (!h->QueryRowxContext(Context(), "SELECT ? + 1", {t * 100 + i}).Scan({&v}) || v != t * 100 + i + 1) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(h->Stats().OpenConnections, 3u);
}

// Writes hold a pool of 3 for seconds, statements queued for the pool all along: the handle sent
// ahead gets a connection within a statement's time each time it asks, and the write beyond the
// others begins once one of them has ended.
TEST_F(DatabaseTest, TransactionsLeaveTheHandleSentAheadAConnection) {
  auto h = OpenWith([](db::ConnConfig& c) { c.Maximum = 3; c.Idle = 3; });
  ASSERT_TRUE(h);
  auto ahead = h->Ahead();
  // Counts the writes that have a connection, so the test can tell when two of them are running.
  std::atomic<int> begun{0};
  std::vector<std::future<Status>> writes;
  for (int i = 0; i < 3; ++i)
    writes.push_back(std::async(std::launch::async, [&]() -> Status {
      framework::context::CancelFunc cancel;
      const Context ctx = ctx_.WithTimeout(20s, &cancel);
      // Asks for a transaction that is expected to last. Two of the three start at once on a pool
      // of 3, and the third waits until one of them ends.
      auto tx = h->BeginLasting(ctx);
      if (!tx) return Fail(tx.error());
      ++begun;
      if (auto r = (*tx)->ExecContext(ctx, "DO SLEEP(2.5)"); !r) return Fail(r.error());
      return (*tx)->Commit();
    }));
  for (int i = 0; i < 250 && begun < 2; ++i) std::this_thread::sleep_for(20ms);
  // Leaves time in which a third write could take the last connection, if the pool allowed it.
  std::this_thread::sleep_for(200ms);
  std::atomic<bool> stop{false};
  std::atomic<int> failed{0};
  std::vector<std::thread> queued;
  for (int i = 0; i < 4; ++i)
    queued.emplace_back([&] {
      while (!stop)
        if (!h->ExecContext(ctx_, "DO SLEEP(0.05)")) ++failed;
    });
  std::this_thread::sleep_for(100ms);
  std::vector<std::string> slow;
  for (int i = 0; i < 4; ++i) {
    const auto sent = std::chrono::steady_clock::now();
    framework::context::CancelFunc cancel;
    // The probes go out 400 ms apart, the last about 1.5 s after the writes began, so all of them
    // fall into the 2.5 s sleeps. The first ones would miss their 1 s if they had to wait for a
    // write to end.
    auto r = ahead->ExecContext(ctx_.WithTimeout(1s, &cancel), "SELECT 1");
    if (!r) slow.push_back(fmt::format("#{}: {}", i, r.error().Text()));
    // Measured from the sending, so a slow answer does not push the later probes back.
    std::this_thread::sleep_until(sent + 400ms);
  }
  for (auto& w : writes) {
    auto st = w.get();
    EXPECT_TRUE(st) << st.error().Text();
  }
  // The queue is stopped only after the writes have ended, so the third write too had to begin
  // under load.
  stop = true;
  for (auto& t : queued) t.join();
  EXPECT_TRUE(slow.empty()) << fmt::format("{}", fmt::join(slow, "; "));
  EXPECT_EQ(failed.load(), 0);
  EXPECT_LE(h->Stats().OpenConnections, 3u);
}

// A create's long write holds one connection of a pool of 2: a short transaction (a list) still
// begins on the other at once, while a second lasting one waits for room and ends at its deadline.
TEST_F(DatabaseTest, OnlyLastingTransactionsLeaveTheLastConnection) {
  auto h = OpenWith([](db::ConnConfig& c) { c.Maximum = 2; c.Idle = 2; });
  ASSERT_TRUE(h);
  framework::context::CancelFunc cancel_write;
  const Context write_ctx = ctx_.WithTimeout(20s, &cancel_write);
  auto write = h->BeginLasting(write_ctx);
  ASSERT_TRUE(write) << write.error().Text();
  {
    framework::context::CancelFunc cancel;
    const Context ctx = ctx_.WithTimeout(2s, &cancel);
    // Begin may take the last connection, which BeginLasting must leave free.
    auto list = h->Begin(ctx);
    ASSERT_TRUE(list) << list.error().Text();
    int64_t one = 0;
    EXPECT_TRUE((*list)->QueryRowxContext(ctx, "SELECT 1").Scan({&one}));
    EXPECT_EQ(one, 1);
    EXPECT_TRUE((*list)->Commit());
  }
  {
    framework::context::CancelFunc cancel;
    // The list has committed, so a connection is idle at this point. The lasting transaction is
    // refused all the same, since taking it would leave the pool none.
    auto second = h->BeginLasting(ctx_.WithTimeout(300ms, &cancel));
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().Is(framework::context::ErrDeadlineExceeded())) << second.error().Text();
  }
  EXPECT_TRUE((*write)->Commit());
  framework::context::CancelFunc cancel;
  // With the first write ended there is room for a lasting transaction again.
  auto after = h->BeginLasting(ctx_.WithTimeout(2s, &cancel));
  EXPECT_TRUE(after) << after.error().Text();
}

// A database that refuses sessions beyond the one the pool holds (a user limited to one; a server
// at its max_connections): statements sent at once through a pool of 3 wait for the pool's session
// rather than fail, and one whose deadline ends first fails with the server's refusal; one without
// a deadline (a transaction begun without a context) fails so once the configured timeout has
// passed, and one that only its own thread's transaction could serve fails at once.
TEST_F(DatabaseTest, WhereTheServerRefusesASessionStatementsWaitForThePools) {
  // The process id keeps test runs at the same time from sharing a user, whose limit counts all of
  // its sessions.
  const std::string user = fmt::format("pool_limited_{}", ::getpid());
  struct Case {
    const char* what;
    bool user_limit;  // else a server at max_connections
    const char* refusal;
  };
  for (const auto& c : {Case{"a user limited to one session", true, "Error 1226"},
                        Case{"a server at max_connections", false, "Error 1040"}}) {
    SCOPED_TRACE(c.what);
    // Declared before the handles, so it is destroyed after them and the server outlives their
    // connections.
    std::optional<test::mysql::PrivateServer> own;
    std::vector<std::shared_ptr<db::DB>> others;
    db::Config cfg;
    if (c.user_limit) {
      cfg = Fixture().Config();
      // Removes a user of the same name that an earlier, broken run may have left behind.
      Exec("DROP USER IF EXISTS '" + user + "'@'%'");
      Exec("CREATE USER '" + user + "'@'%' IDENTIFIED BY 'limited' WITH MAX_USER_CONNECTIONS 1");
      Exec("GRANT ALL ON `" + cfg.Database + "`.* TO '" + user + "'@'%'");
      cfg.Username = user;
      cfg.Password = "limited";
    } else {
      // The connection limit holds for a whole server, so this case lowers it on a server of its
      // own rather than on the shared one.
      own.emplace(UnusedPort());
      const std::string why = own->Start();
      ASSERT_TRUE(why.empty()) << why;
      cfg = own->Config();
    }
    cfg.Conn.Maximum = 3;
    cfg.Conn.Idle = 3;
    // Also the bound for a transaction begun without a context, which is measured further down.
    cfg.Timeout = 2s;
    auto opened = db::NewDatabase(cfg);
    ASSERT_TRUE(opened) << opened.error().Text();
    auto h = *opened;
    if (!c.user_limit) {
      // Sessions of others fill the server up to its limit (its least, 10; one more for an
      // administrator) beside the pool's one.
      ASSERT_TRUE(h->ExecContext(ctx_, "SET GLOBAL max_connections = 10"));
      auto one = cfg;
      one.Conn.Maximum = 1;
      // Opens handles of one connection each until the server refuses. The cap of 20 ends the loop
      // should it never refuse, and the check after it then fails the test.
      for (auto other = db::NewDatabase(one); other && others.size() < 20; other = db::NewDatabase(one))
        others.push_back(*other);
      ASSERT_LT(others.size(), 20u) << "the server refuses no session";
    }
    std::atomic<int> failed{0};
    std::string failure;
    std::mutex mu;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 5; ++i) {
          framework::context::CancelFunc cancel;
          // Thirty statements of 20 ms each, one after the other on the single session, need about
          // 0.6 s, far below the 10 s each may wait.
          auto r = h->ExecContext(ctx_.WithTimeout(10s, &cancel), "DO SLEEP(0.02)");
          if (!r) {
            ++failed;
            std::lock_guard lk(mu);
            failure = r.error().Text();
          }
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0) << failure;
    // The pool wanted up to 3 connections and was refused the others, which must not be counted as
    // open.
    EXPECT_EQ(h->Stats().OpenConnections, 1u);

    // The pool's session held by a transaction: a statement refused a session of its own waits
    // for it, and one with 2 s fails then, as the server answered.
    auto tx = h->Begin(ctx_);
    ASSERT_TRUE(tx) << tx.error().Text();
    // Taken before the waiting statement is sent, so that the loop below can see it join the
    // queue.
    const uint64_t waits = h->Stats().WaitCount;
    auto waiting = std::async(std::launch::async, [&] {
      framework::context::CancelFunc cancel;
      return h->ExecContext(ctx_.WithTimeout(20s, &cancel), "SELECT 1");
    });
    // Goes on once the statement is counted as waiting, so those sent after it find the queue in
    // place.
    for (int i = 0; i < 500 && h->Stats().WaitCount == waits; ++i) std::this_thread::sleep_for(20ms);
    // Runs the call on a thread of its own and returns its result with the time it took. The
    // separate thread matters: the test's own thread holds the transaction, and a wait from there
    // is judged differently.
    auto timed = [](auto run) {
      return std::async(std::launch::async, [run] {
        const auto sent = std::chrono::steady_clock::now();
        auto r = run();
        return std::make_pair(std::move(r), std::chrono::steady_clock::now() - sent);
      });
    };
    auto late = timed([&] {
      framework::context::CancelFunc cancel;
      return h->ExecContext(ctx_.WithTimeout(2s, &cancel), "SELECT 1");
    });
    // Has no deadline of its own, so the configured 2 s must end it.
    auto bare = timed([&] { return h->Begin(); });
    framework::context::CancelFunc cancel;
    const auto sent = std::chrono::steady_clock::now();
    // Sent from the thread that holds the only session. Waiting could not help, as this thread
    // would have to end its transaction first, so it must fail at once.
    auto mine = h->ExecContext(ctx_.WithTimeout(2s, &cancel), "SELECT 1");
    const auto mine_waited = std::chrono::steady_clock::now() - sent;
    // The transaction ends once these have: unbounded, the one begun is served then.
    auto [refused, waited] = late.get();
    // The 8 s are well above the 2 s expected. An unbounded Begin gets its session from the
    // rollback below, so the test reports it instead of hanging.
    const bool bounded = bare.wait_for(8s) == std::future_status::ready;
    EXPECT_TRUE((*tx)->Rollback());
    auto [begun, begin_waited] = bare.get();
    // A transaction begun against expectation is ended here, or the waiting statement could not
    // get the session.
    if (begun) {
      EXPECT_TRUE((*begun)->Rollback());
    }
    auto served = waiting.get();
    EXPECT_TRUE(served) << served.error().Text();
    // The checks that may leave the test come after every future has been read, so none is left
    // waiting for a session.
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().Text().find(c.refusal), std::string::npos) << refused.error().Text();
    EXPECT_TRUE(refused.error().Is(framework::context::ErrDeadlineExceeded())) << refused.error().Text();
    // A little under the 2 s, to allow for inexact timing, yet long enough to show that the
    // statement did wait.
    EXPECT_GE(waited, 1900ms);
    EXPECT_TRUE(bounded) << "a transaction begun without a deadline waits on: "
                         << std::chrono::duration_cast<std::chrono::milliseconds>(begin_waited).count() << " ms";
    ASSERT_FALSE(begun);
    EXPECT_NE(begun.error().Text().find(c.refusal), std::string::npos) << begun.error().Text();
    EXPECT_GE(begin_waited, 1900ms);
    ASSERT_FALSE(mine);
    EXPECT_TRUE(mine.error().Is(db::ErrHeldByCaller())) << mine.error().Text();
    EXPECT_NE(mine.error().Text().find(c.refusal), std::string::npos) << mine.error().Text();
    EXPECT_LT(mine_waited, 500ms);
    if (c.user_limit) {
      // The pool lets go of its sessions before their user is dropped.
      h.reset();
      Exec("DROP USER '" + user + "'@'%'");
    }
  }
}

// A statement given up on at its deadline while it waits for a row lock ends on the server too: on
// a user limited to the pool's maximum whose other session is busy, so that no session is left to
// end it from, its session no longer waits nor counts against the limit a moment later, and the
// pool's next statement gets a session.
TEST_F(DatabaseTest, AStatementGivenUpOnWhileItWaitsForARowLockEndsOnTheServer) {
  const std::string user = fmt::format("lock_limited_{}", ::getpid());
  db::Config cfg = Fixture().Config();
  Exec("DROP USER IF EXISTS '" + user + "'@'%'");
  // Two sessions are all this user gets: one for the busy statement and one for the update that
  // waits, so none is left to send a KILL from.
  Exec("CREATE USER '" + user + "'@'%' IDENTIFIED BY 'limited' WITH MAX_USER_CONNECTIONS 2");
  Exec("GRANT ALL ON `" + cfg.Database + "`.* TO '" + user + "'@'%'");
  Exec("CREATE TABLE IF NOT EXISTS lock_wait (id INT PRIMARY KEY, v INT NOT NULL); DELETE FROM lock_wait; "
       "INSERT INTO lock_wait VALUES (1, 0)");
  cfg.Username = user;
  cfg.Password = "limited";
  cfg.Conn.Maximum = 2;
  cfg.Conn.Idle = 2;
  auto opened = db::NewDatabase(cfg);
  ASSERT_TRUE(opened) << opened.error().Text();
  auto h = *opened;
  // The user's sessions, and those of them still waiting for the row.
  auto sessions = [&] {
    // Starts at -1, so a failed query cannot pass for "no session left" in the check below.
    std::pair<int64_t, int64_t> n{-1, -1};
    // The pattern matches the update that sets 2 and not the holder's, which sets 1. SUM over no
    // rows is NULL, which COALESCE turns into 0.
    EXPECT_TRUE(db_->QueryRowxContext(ctx_,
                                      "SELECT COUNT(*), COALESCE(SUM(INFO LIKE '%SET v = 2%'), 0) FROM "
                                      "information_schema.PROCESSLIST WHERE USER = ?",
                                      {user})
                    .Scan({&n.first, &n.second}));
    return n;
  };

  // Another user's transaction holds the row; the pool's one session is busy meanwhile.
  auto holding = db_->Begin(ctx_);
  ASSERT_TRUE(holding) << holding.error().Text();
  ASSERT_TRUE((*holding)->ExecContext(ctx_, "UPDATE lock_wait SET v = 1 WHERE id = 1"));
  framework::context::CancelFunc cancel_busy;
  const auto busy_ctx = ctx_.WithTimeout(30s, &cancel_busy);
  auto busy = std::async(std::launch::async, [&] { return h->ExecContext(busy_ctx, "DO SLEEP(6)"); });
  // The busy statement must have its connection first, so that the update has to use the user's
  // second session.
  for (int i = 0; i < 500 && h->Stats().InUse == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(h->Stats().InUse, 1u);

  framework::context::CancelFunc cancel;
  // The row stays locked until the test rolls the holder back much later, so this can only end by
  // its 1 s deadline.
  auto waited = h->ExecContext(ctx_.WithTimeout(1s, &cancel), "UPDATE lock_wait SET v = 2 WHERE id = 1");
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().Is(framework::context::ErrDeadlineExceeded())) << waited.error().Text();
  // Within 3 s no session waits on, and none but the pool's own counts.
  const auto cut = std::chrono::steady_clock::now();
  std::pair<int64_t, int64_t> left;
  // Done when no session waits for the row and the server counts no more sessions than the pool
  // does. The counts stay in left for the failure message, and the test for a negative one comes
  // before the cast to unsigned.
  auto ended = [&] {
    left = sessions();
    return left.second == 0 && left.first >= 0 && static_cast<uint64_t>(left.first) <= h->Stats().OpenConnections;
  };
  while (std::chrono::steady_clock::now() - cut < 3s && !ended()) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(ended()) << "the user's sessions " << left.first << ", waiting for the row " << left.second
                       << ", the pool's " << h->Stats().OpenConnections;

  // The other session still sleeps, so this needs the second one, which the server grants only if
  // the abandoned session no longer counts against the limit of 2.
  auto next = h->ExecContext(ctx_.WithTimeout(2s, &cancel), "SELECT 1");
  EXPECT_TRUE(next) << next.error().Text();
  // The 6 s sleep has not returned, which proves that the statement above did not simply get that
  // session back.
  EXPECT_EQ(busy.wait_for(0s), std::future_status::timeout) << "served while the other session was still busy";
  // Released only now, so it was not the row becoming free that ended the abandoned update.
  EXPECT_TRUE((*holding)->Rollback());
  auto slept = busy.get();
  EXPECT_TRUE(slept) << slept.error().Text();
  h.reset();
  Exec("DROP USER '" + user + "'@'%'");
}

TEST_F(DatabaseTest, ManyDistinctStatementsOnOneConnection) {
  // One connection at most, so all 300 statements go through the same session.
  auto h = OpenWith([](db::ConnConfig& c) { c.Maximum = 1; });
  ASSERT_TRUE(h);
  // The second round sends the same 150 texts with another argument, so a statement kept from the
  // first round must take the new value: i = 149 gives 149 and then 150.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 150; ++i) {
      int64_t v = 0;
      ASSERT_TRUE(h->QueryRowxContext(ctx_, fmt::format("SELECT ? + {}", i), {round}).Scan({&v}));
      ASSERT_EQ(v, round + i);
    }
  }
}

TEST_F(DatabaseTest, ClosingACursorEarlyLeavesTheConnectionUsable) {
  // With a single connection the statement after the close has to use the one the cursor was on.
  auto h = OpenWith([](db::ConnConfig& c) { c.Maximum = 1; });
  ASSERT_TRUE(h);
  for (int i = 0; i < 3; ++i) {
    auto rows = h->QueryContext(ctx_, "SELECT seq FROM seq_1_to_100000");
    ASSERT_TRUE(rows);
    ASSERT_TRUE(rows->Next());
    // Almost all of the 100000 rows are unread here. They must be out of the way before the
    // connection is used again, or the next statement would meet them instead of its own answer.
    ASSERT_TRUE(rows->Close());
    EXPECT_FALSE(rows->Next());
    int64_t v = 0;
    ASSERT_TRUE(h->QueryRowxContext(ctx_, "SELECT 41 + ?", {i}).Scan({&v}));
    EXPECT_EQ(v, 41 + i);
  }
}

TEST_F(DatabaseTest, EndedContextRunsNothing) {
  framework::context::CancelFunc cancel;
  auto done = ctx_.WithCancel(&cancel);
  // Cancelled before the call, so the error is the cancel itself and not a deadline.
  cancel();
  auto r = db_->ExecContext(done, "SELECT 1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(framework::context::ErrCanceled()));
}

}  // namespace
}  // namespace velk::dbtest
