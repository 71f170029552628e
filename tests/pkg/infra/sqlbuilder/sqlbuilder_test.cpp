/*
 * Checks the SQL builder in three ways: the text and bound values it sends, the errors it returns,
 * and what happens to rows in a real database. The fixture's X() gives a fresh executor over a
 * Recorder, which notes a statement and then passes it on, so a test clears the notes, runs an
 * operation and compares. Small record structs describe their tables through sql_columns, which
 * drives column lists, conditions, assignments and scans. A memory sink collects the log lines for
 * the whole test. The last tests also use executors on a transaction and executors bound to
 * nothing.
 */
#include "pkg/infra/sqlbuilder/sqlbuilder.h"

#include <gtest/gtest.h>

#include <functional>

#include "framework/database/database.h"
#include "tests/support/mysql/fixture.h"

namespace velk::sbtest {

namespace sb = velk::infra::sqlbuilder;
namespace db = velk::framework::database;
namespace lg = velk::framework::logger;
using db::Time;

// Identifiers come from the program text only.
static_assert(!std::is_constructible_v<sb::Ident, std::string>);
// A pointer or a view can carry text put together at run time just as a string can, so these must
// not compile either.
static_assert(!std::is_constructible_v<sb::Ident, const char*>);
static_assert(!std::is_constructible_v<sb::Ident, std::string_view>);

// Tests fill these records by position, as in {"a1", "", ...}, so a change in member order shifts
// values into other columns without a compile error wherever the types agree.
struct terminalAlarm {
  std::string Id, TerminalId, DevSn, Hostname, OrganizationId, Ip, UserName;
  int64_t AlarmLevel = 0, AlarmType = 0;
  std::string AlarmAction;
  Time CreateAt;
  static constexpr std::string_view TableName() { return "terminal_alarm"; }
  // AllowZero matters for assignments, not for conditions: a record with alarm_type 0 used as a
  // lookup still finds a row whose alarm_type is 1, as the Once call for "a1" shows.
  static constexpr auto sql_columns = sb::Columns(
      sb::Column("id", &terminalAlarm::Id), sb::Column("terminal_id", &terminalAlarm::TerminalId),
      sb::Column("devsn", &terminalAlarm::DevSn), sb::Column("hostname", &terminalAlarm::Hostname),
      sb::Column("organization_id", &terminalAlarm::OrganizationId), sb::Column("ip", &terminalAlarm::Ip),
      sb::Column("user_account", &terminalAlarm::UserName),
      sb::Column("alarm_level", &terminalAlarm::AlarmLevel).AllowZero(),
      sb::Column("alarm_type", &terminalAlarm::AlarmType).AllowZero(),
      sb::Column("alarm_action", &terminalAlarm::AlarmAction), sb::Column("create_at", &terminalAlarm::CreateAt));
};

// No column here allows zero, so a heartbeat of 0 is left out of conditions and updates. Create
// still writes it.
struct terminalHeartbeatSingle {
  std::string TerminalId, DevSn;
  uint64_t HeartbeatAt = 0;
  static constexpr std::string_view TableName() { return "terminal_heartbeat_single"; }
  static constexpr auto sql_columns =
      sb::Columns(sb::Column("terminal_id", &terminalHeartbeatSingle::TerminalId),
                  sb::Column("devsn", &terminalHeartbeatSingle::DevSn),
                  sb::Column("heartbeat_at", &terminalHeartbeatSingle::HeartbeatAt));
};

// With total and online allowing zero, an update from {"", 0, 5, 0} sets total to 0 and online to
// 5, and leaves id and create_at alone.
struct terminalOnlineSampling {
  std::string Id;
  uint64_t Total = 0, Online = 0, CreateAt = 0;
  static constexpr std::string_view TableName() { return "terminal_online_sampling"; }
  static constexpr auto sql_columns = sb::Columns(
      sb::Column("id", &terminalOnlineSampling::Id), sb::Column("total", &terminalOnlineSampling::Total).AllowZero(),
      sb::Column("online", &terminalOnlineSampling::Online).AllowZero(),
      sb::Column("create_at", &terminalOnlineSampling::CreateAt));
};

// Without AllowZero, an empty name or comment means "not given": an update can't blank a text
// through this record, and a fully empty record yields neither a condition nor an assignment.
struct terminalPeripheralGroup {
  std::string Id, Name, Comment;
  Time CreateAt;
  static constexpr std::string_view TableName() { return "terminal_peripheral_group"; }
  static constexpr auto sql_columns =
      sb::Columns(sb::Column("id", &terminalPeripheralGroup::Id), sb::Column("name", &terminalPeripheralGroup::Name),
                  sb::Column("comment", &terminalPeripheralGroup::Comment),
                  sb::Column("create_at", &terminalPeripheralGroup::CreateAt));
};

// No TableName: the table is named after the type.
struct NoTableName {
  std::string id;
  static constexpr auto sql_columns = sb::Columns(sb::Column("id", &NoTableName::id));
};

// Passes every statement to the real database and keeps what was sent.
class Recorder final : public db::ExtContext {
 public:
  explicit Recorder(db::ExtContext& inner) : inner_(inner) {}
  // Grows in the order of sending until a test clears it. Binding and rebinding are not noted,
  // because they send nothing.
  std::vector<db::NamedQuery> sent;

  Result<db::NamedQuery> BindNamed(std::string_view q, const db::NamedArgs& a) const override { return inner_.BindNamed(q, a); }
  std::string DriverName() const override { return inner_.DriverName(); }
  std::string Rebind(std::string_view q) const override { return inner_.Rebind(q); }
  Result<db::ExecResult> ExecContext(const Context& c, std::string_view q, db::Args a) override {
    // Noted before the call, so a statement that the database rejects is still recorded, and the
    // arguments are copied before the next line moves them away.
    sent.push_back({std::string(q), a});
    return inner_.ExecContext(c, q, std::move(a));
  }
  Result<db::Rows> QueryContext(const Context& c, std::string_view q, db::Args a) override {
    sent.push_back({std::string(q), a});
    return inner_.QueryContext(c, q, std::move(a));
  }
  Result<db::Rows> QueryxContext(const Context& c, std::string_view q, db::Args a) override {
    sent.push_back({std::string(q), a});
    return inner_.QueryxContext(c, q, std::move(a));
  }
  db::Row QueryRowxContext(const Context& c, std::string_view q, db::Args a) override {
    sent.push_back({std::string(q), a});
    return inner_.QueryRowxContext(c, q, std::move(a));
  }

 private:
  // Held by reference, so the wrapped database must outlive the recorder.
  db::ExtContext& inner_;
};

class SqlBuilderTest : public test::mysql::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A fatal failure in the base SetUp returns from that function only. Without this check the
    // next line would go on to use a database that may not be there.
    if (HasFatalFailure()) return;
    rec_ = std::make_unique<Recorder>(*db_);
    // Runs through the fixture's own Exec and not through the recorder, so a test starts with
    // nothing recorded.
    Exec(
        "DELETE FROM terminal_alarm; DELETE FROM terminal_heartbeat_single; DELETE FROM terminal_online_sampling;"
        "DELETE FROM terminal_peripheral_group; DELETE FROM network_storage;");
  }
  // Builds a new executor each time, so conditions from one statement never leak into the next.
  // The level must be Debug because queries are logged at DEBUG, and the log tests look for those
  // lines.
  sb::Executor X() { return sb::Exec(ctx_, *rec_, lg::Logger(sink_, lg::Level::Debug)); }
  std::string Logs() const {
    std::string s;
    for (const auto& l : sink_->Lines()) s += l + "\n";
    return s;
  }

  std::unique_ptr<Recorder> rec_;
  // Lines pile up over a whole test and are not cleared between cases, so a search in Logs() may
  // match a line from any earlier step of the same test.
  std::shared_ptr<lg::MemorySink> sink_ = std::make_shared<lg::MemorySink>();
};

using V = std::vector<std::string>;

// Compares the exact text, blanks and closing semicolon included, so a change in the builder's
// formatting shows up here even when the SQL means the same.
TEST_F(SqlBuilderTest, StatementShapesAndBoundValues) {
  struct Case {
    const char* name;
    std::function<void(sb::Executor)> run;
    std::string sql;
    db::Args args;
  };
  // Results are thrown away, since only the sent statement counts. Bound values follow the order
  // of the question marks: in an update the assigned values come first, so the heartbeat case
  // binds 20240102000000, then "t1" and "sn1". Zero values fall away one by one but not inside a
  // longer list: {""} adds nothing, while {"", "x"} gives IN (?,?) with both texts. Limits and
  // order directions are written into the text and bind nothing.
  const Case cases[] = {
      {"count with an IN list and a range",
       [](sb::Executor x) { (void)x.Where("devsn", V{"a", "b"}).Between("create_at", 20240101000000ull, 20241231000000ull).Count(terminalAlarm{}); },
       "SELECT COUNT(1) FROM terminal_alarm WHERE devsn IN (?,?) AND create_at BETWEEN ? AND ?;",
       {"a", "b", uint64_t{20240101000000}, uint64_t{20241231000000}}},
      {"one-element list is an equality", [](sb::Executor x) { (void)x.Where("devsn", V{"a"}).Count(terminalAlarm{}); },
       "SELECT COUNT(1) FROM terminal_alarm WHERE devsn = ?;", {"a"}},
      {"zero values and empty lists add nothing",
       [](sb::Executor x) {
         (void)x.Where("alarm_level", std::vector<int64_t>{0}).Where("hostname", "").Where("ip", V{}).Where("devsn", V{""})
             .Where("organization_id", std::optional<std::string>{}).Where("user_account", static_cast<const std::string*>(nullptr))
             .Where("devsn").Count(terminalAlarm{});
       },
       "SELECT COUNT(1) FROM terminal_alarm;", {}},
      {"a longer list keeps its empty texts", [](sb::Executor x) { (void)x.Where("devsn", V{"", "x"}).Count(terminalAlarm{}); },
       "SELECT COUNT(1) FROM terminal_alarm WHERE devsn IN (?,?);", {"", "x"}},
      {"several values are an IN list, zero or not", [](sb::Executor x) { (void)x.Where("alarm_level", 0, 1).Count(terminalAlarm{}); },
       "SELECT COUNT(1) FROM terminal_alarm WHERE alarm_level IN (?,?);", {0, 1}},
      {"references are followed",
       [](sb::Executor x) {
         // The address of this text is handed to Where, and the expected argument is the text
         // itself, which shows that the builder reads through the pointer.
         static const std::string sn = "sn9";
         (void)x.Where("devsn", &sn).Where("hostname", std::optional<std::string>("h")).Count(terminalAlarm{});
       },
       "SELECT COUNT(1) FROM terminal_alarm WHERE devsn = ? AND hostname = ?;", {"sn9", "h"}},
      {"raw condition only with = or IN",
       [](sb::Executor x) { (void)x.Where("alarm_level = 1").Where("devsn IN ('a')").Where("hostname").Count(terminalAlarm{}); },
       "SELECT COUNT(1) FROM terminal_alarm WHERE alarm_level = 1 AND devsn IN ('a');", {}},
      {"find with order and limit",
       [](sb::Executor x) { (void)x.Where("hostname", V{"h"}).Order("create_at", true).Limit(0, 20).Find(terminalAlarm{}); },
       "SELECT * FROM terminal_alarm WHERE hostname = ? ORDER BY create_at ASC LIMIT 0, 20;", {"h"}},
      {"a second order replaces the first",
       [](sb::Executor x) { (void)x.Order("create_at", true).Order("hostname", false).Find("terminal_alarm"); },
       "SELECT * FROM terminal_alarm ORDER BY hostname DESC;", {}},
      {"alias after a record's table",
       [](sb::Executor x) {
         (void)x.Alias("t").Where("t.id", V{}).Between("t.create_at", 1, 2).Order("t.create_at", true).Limit(5, 10).Find(terminalOnlineSampling{});
       },
       "SELECT * FROM terminal_online_sampling AS t WHERE t.create_at BETWEEN ? AND ? ORDER BY t.create_at ASC LIMIT 5, 10;", {1, 2}},
      {"alias never after a table text", [](sb::Executor x) { (void)x.Alias("t").Count("network_storage"); },
       "SELECT COUNT(1) FROM network_storage;", {}},
      {"like binds the text wrapped in percent signs", [](sb::Executor x) { (void)x.Like("name", "a%b'").Count("network_storage"); },
       "SELECT COUNT(1) FROM network_storage WHERE name LIKE ?;", {"%a%b'%"}},
      {"once by record replaces the limit",
       [](sb::Executor x) { (void)x.Limit(3, 4).Once(terminalHeartbeatSingle{"t1", "", 0}); },
       "SELECT * FROM terminal_heartbeat_single WHERE (terminal_id = ?) LIMIT 1;", {"t1"}},
      {"once by table with conditions",
       [](sb::Executor x) { (void)x.Where("peripheral_id", "p").Where("group_id", "g").Once("terminal_peripherals_group_relations"); },
       "SELECT * FROM terminal_peripherals_group_relations WHERE peripheral_id = ? AND group_id = ? LIMIT 1;", {"p", "g"}},
      {"create writes every column, zero or not",
       [](sb::Executor x) { (void)x.Create(terminalOnlineSampling{"s1", 0, 0, 20240101000000}); },
       "INSERT INTO terminal_online_sampling (id,total,online,create_at) VALUES (?,?,?,?);",
       {"s1", uint64_t{0}, uint64_t{0}, uint64_t{20240101000000}}},
      {"update by record condition, two blanks before WHERE",
       [](sb::Executor x) {
         (void)x.Where(terminalHeartbeatSingle{"t1", "sn1", 0}).Update(terminalHeartbeatSingle{"", "", 20240102000000});
       },
       "UPDATE terminal_heartbeat_single SET heartbeat_at = ?  WHERE (terminal_id = ? AND devsn = ?);",
       {uint64_t{20240102000000}, "t1", "sn1"}},
      {"update assigns zero only where allowed",
       [](sb::Executor x) { (void)x.Where("id", "s1").Update(terminalOnlineSampling{"", 0, 5, 0}); },
       "UPDATE terminal_online_sampling SET total = ?,online = ?  WHERE id = ?;", {uint64_t{0}, uint64_t{5}, "s1"}},
      {"update of non-empty texts",
       [](sb::Executor x) {
         (void)x.Where(terminalPeripheralGroup{"g1", "", "", Time()}).Update(terminalPeripheralGroup{"", "n", "c", Time()});
       },
       "UPDATE terminal_peripheral_group SET name = ?,comment = ?  WHERE (id = ?);", {"n", "c", "g1"}},
      {"delete by record", [](sb::Executor x) { (void)x.Delete(terminalPeripheralGroup{"g1", "", "", Time()}); },
       "DELETE FROM terminal_peripheral_group WHERE (id = ?);", {"g1"}},
      {"delete by table and list", [](sb::Executor x) { (void)x.Where("id", V{"s1", "s2"}).Delete("network_storage"); },
       "DELETE FROM network_storage WHERE id IN (?,?);", {"s1", "s2"}},
      {"delete by record after earlier conditions",
       [](sb::Executor x) { (void)x.Where("name", "n").Delete(terminalPeripheralGroup{"g1", "", "", Time()}); },
       "DELETE FROM terminal_peripheral_group WHERE name = ? AND (id = ?);", {"n", "g1"}},
      {"a record without TableName is named by its type", [](sb::Executor x) { (void)x.Count(NoTableName{"x"}); },
       "SELECT COUNT(1) FROM NoTableName WHERE (id = ?);", {"x"}},
  };
  // Exactly one statement per case is required. The ASSERT also guards the index below, as an
  // operation that sent nothing would leave the vector empty.
  for (const auto& c : cases) {
    rec_->sent.clear();
    c.run(X());
    ASSERT_EQ(rec_->sent.size(), 1u) << c.name;
    EXPECT_EQ(rec_->sent[0].query, c.sql) << c.name;
    EXPECT_EQ(rec_->sent[0].args, c.args) << c.name;
  }
}

// Where returns a new executor and does not change the one it is called on. Code can therefore
// branch several queries from one base, but must use the returned value: a call whose result is
// dropped adds no condition.
TEST_F(SqlBuilderTest, WhereLeavesItsReceiverAlone) {
  sb::Executor base = X();
  sb::Executor narrowed = base.Where("devsn", "x");
  // With no conditions, order or limit, the tail is just the closing semicolon.
  EXPECT_EQ(base.Build().text, ";");
  EXPECT_EQ(narrowed.Build().text, " WHERE devsn = ?;");
}

// Optional filters that fall away could turn a narrow write into one over the whole table, so a
// write left without a condition gets its own error and is never sent.
TEST_F(SqlBuilderTest, UpdateOrDeleteWithoutAConditionIsRefused) {
  struct Case {
    const char* name;
    std::function<Status(sb::Executor)> run;
  };
  // The second case calls Where twice, yet an empty list and an empty record both add nothing, so
  // it ends up the same as the first. The last two do likewise for delete.
  const Case cases[] = {
      {"update without where", [](sb::Executor x) { return x.Update(terminalPeripheralGroup{"", "n", "", Time()}); }},
      {"update whose conditions fell away",
       [](sb::Executor x) { return x.Where("id", V{}).Where(terminalPeripheralGroup{}).Update(terminalPeripheralGroup{"", "n", "", Time()}); }},
      {"delete by empty record", [](sb::Executor x) { return x.Delete(terminalPeripheralGroup{}); }},
      {"delete by empty id list", [](sb::Executor x) { return x.Where("id", V{}).Delete("network_storage"); }},
  };
  for (const auto& c : cases) {
    rec_->sent.clear();
    auto s = c.run(X());
    ASSERT_FALSE(s) << c.name;
    EXPECT_TRUE(s.error().Is(sb::ErrNoCondition())) << c.name << ": " << s.error().Text();
    EXPECT_TRUE(rec_->sent.empty()) << c.name << ": nothing reaches the database";
  }
  // Matches the last case: the refusal is logged as an error with the statement up to the table
  // name, so the log tells which write was stopped.
  EXPECT_NE(Logs().find("\"level\":\"ERROR\",\"msg\":\"refuse sql without condition:DELETE FROM network_storage\""), std::string::npos) << Logs();
}

TEST_F(SqlBuilderTest, UpdateWithNothingToAssignRunsNothing) {
  // The condition is present, so this is not the missing-condition error. The empty record leaves
  // the SET list empty, and the result is reported like an update that changed no row.
  auto s = X().Where("id", "g1").Update(terminalPeripheralGroup{});
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(db::ErrSqlExecuteButNoRowsAffected())) << s.error().Text();
  EXPECT_TRUE(rec_->sent.empty());
}

TEST_F(SqlBuilderTest, WritesThatChangeNoRowAreReportedApart) {
  // The statement is valid and runs, but no row has this id. Callers get an error they can tell
  // apart from a database failure.
  auto upd = X().Where("id", "missing").Update(terminalPeripheralGroup{"", "n", "", Time()});
  ASSERT_FALSE(upd);
  EXPECT_EQ(upd.error().Text(), "sql execute but no rows affected");
  auto del = X().Delete(terminalPeripheralGroup{"missing", "", "", Time()});
  ASSERT_FALSE(del);
  EXPECT_TRUE(del.error().Is(db::ErrSqlExecuteButNoRowsAffected()));
  const std::string logs = Logs();
  EXPECT_NE(logs.find("\"msg\":\"sql update succeed, but no rows affected\""), std::string::npos) << logs;
  EXPECT_NE(logs.find("\"msg\":\"sql delete succeed, but no rows affected\""), std::string::npos) << logs;

  ASSERT_TRUE(X().Create(terminalPeripheralGroup{"g1", "n", "c", Time::LocalDate(2024, 1, 2, 3, 4, 5)}));
  ASSERT_TRUE(X().Where("id", "g1").Update(terminalPeripheralGroup{"", "renamed", "", Time()}));
  // The row matches but already has this name. The server counts changed rows here, not matched
  // ones, so a repeated update returns the same error as a missing row, and callers can't read
  // that error as proof that the row is absent.
  auto again = X().Where("id", "g1").Update(terminalPeripheralGroup{"", "renamed", "", Time()});
  EXPECT_TRUE(!again && again.error().Is(db::ErrSqlExecuteButNoRowsAffected())) << "an unchanged row counts as no row";
  EXPECT_TRUE(X().Delete(terminalPeripheralGroup{"g1", "", "", Time()}));
}

TEST_F(SqlBuilderTest, CountsFindsAndScansRecords) {
  // A count of zero is a successful result, unlike a write that touches no row.
  auto none = X().Where("devsn", "nobody").Count(terminalAlarm{});
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_EQ(*none, 0);

  const Time at = Time::LocalDate(2024, 5, 6, 7, 8, 9);
  for (int i = 0; i < 3; ++i) {
    // i % 2 gives the serials sn0, sn1, sn0, and alarm_type takes i. So sn0 counts 2, and ordering
    // by alarm_type downwards gives a2, a1, a0.
    terminalAlarm a{"a" + std::to_string(i), "t", "sn" + std::to_string(i % 2), "h", "org", "10.0.0.1", "u", 0, i, "act", at};
    ASSERT_TRUE(X().Create(a));
  }
  auto count = X().Where("devsn", V{"sn0"}).Count(terminalAlarm{});
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 2);

  // Both serials match all three rows; the limit keeps the first two of the descending order, a2
  // and a1.
  auto rows = X().Where("devsn", V{"sn0", "sn1"}).Order("alarm_type", false).Limit(0, 2).Find(terminalAlarm{});
  ASSERT_TRUE(rows) << rows.error().Text();
  // The callback hands out the record's fields so that the scan can fill them; sql_columns is the
  // one place that ties columns to members.
  auto got = db::ScanRowsToStruct<terminalAlarm>(*rows, [](terminalAlarm& a) { return sb::Fields(a); });
  ASSERT_FALSE(got.error) << got.error.Text();
  ASSERT_EQ(got.records.size(), 2u);
  EXPECT_EQ(got.records[0].Id, "a2");
  EXPECT_EQ(got.records[1].AlarmType, 1);
  EXPECT_EQ(got.records[0].CreateAt, at);

  terminalAlarm one;
  // Only the id becomes a condition. The row has alarm_type 1 while the record says 0, so a zero
  // that took part in the condition would make this lookup miss.
  auto by_name = X().Once(terminalAlarm{"a1", "", "", "", "", "", "", 0, 0, "", Time()});
  ASSERT_TRUE(sb::StructScan(by_name, one));
  EXPECT_EQ(one.DevSn, "sn1");
  EXPECT_EQ(one.UserName, "u");

  // Once hands back a row object even when nothing matches; the miss comes to light only in
  // StructScan, as an error that IsNotExistsRowError recognises.
  auto missing = X().Once(terminalAlarm{"zz", "", "", "", "", "", "", 0, 0, "", Time()});
  auto s = sb::StructScan(missing, one);
  ASSERT_FALSE(s);
  EXPECT_TRUE(db::IsNotExistsRowError(s.error()));
}

TEST_F(SqlBuilderTest, StatementsAreLoggedWithTheirCallerButWithoutValues) {
  // A text this distinctive can't turn up in the log by chance, so the final search proves that
  // neither the insert nor the count wrote out its bound value.
  const std::string value = "value-never-logged-4242";
  ASSERT_TRUE(X().Create(terminalHeartbeatSingle{value, "sn", 1}));
  (void)X().Where("terminal_id", value).Count(terminalHeartbeatSingle{});
  const std::string logs = Logs();
  // Writes are logged at INFO and queries at DEBUG, both with question marks in place of values.
  EXPECT_NE(logs.find("\"level\":\"INFO\",\"msg\":\"execute sql:INSERT INTO terminal_heartbeat_single (terminal_id,devsn,heartbeat_at) VALUES (?,?,?);\""),
            std::string::npos)
      << logs;
  EXPECT_NE(logs.find("\"level\":\"DEBUG\",\"msg\":\"query sql:SELECT COUNT(1) FROM terminal_heartbeat_single WHERE terminal_id = ?;\""),
            std::string::npos)
      << logs;
  // The caller is this test file, not the builder's own source, so a log line leads to the code
  // that asked for the statement.
  EXPECT_NE(logs.find("\"caller\":\"sqlbuilder/sqlbuilder_test.cpp:"), std::string::npos) << logs;
  EXPECT_EQ(logs.find(value), std::string::npos) << logs;
}

TEST_F(SqlBuilderTest, HeartbeatTableKeepsOneRowPerTerminalAndSerial) {
  ASSERT_TRUE(X().Create(terminalHeartbeatSingle{"t1", "sn1", 1}));
  // Same terminal and serial with another heartbeat: the insert is refused rather than replacing
  // the first row.
  auto dup = X().Create(terminalHeartbeatSingle{"t1", "sn1", 2});
  ASSERT_FALSE(dup);
  ASSERT_TRUE(dup.error().As<db::MySQLError>());
  // 1062 is MySQL's code for a duplicate entry. The driver's error stays reachable through As, so
  // callers can tell a duplicate from other failures.
  EXPECT_EQ(dup.error().As<db::MySQLError>()->Number, 1062u) << dup.error().Text();
  // The same terminal with another serial is accepted, so terminal_id alone is not unique.
  EXPECT_TRUE(X().Create(terminalHeartbeatSingle{"t1", "sn2", 2}));
}

TEST_F(SqlBuilderTest, ExecutorOnATransactionRollsBackWithIt) {
  auto tx = db_->Begin();
  ASSERT_TRUE(tx);
  // An executor takes a transaction in the same way as a database, and here it is built without a
  // logger.
  auto in_tx = sb::Exec(ctx_, **tx);
  ASSERT_TRUE(in_tx.Create(terminalOnlineSampling{"s1", 10, 4, 20240101000000}));
  // Read through the same transaction, which sees its own uncommitted row.
  EXPECT_EQ(*sb::Exec(ctx_, **tx).Count("terminal_online_sampling"), 1);
  ASSERT_TRUE((*tx)->Rollback());
  // X() goes through the database and not the transaction, and runs after the rollback, so zero
  // means that the insert is gone.
  EXPECT_EQ(*X().Count("terminal_online_sampling"), 0);
}

// A lookup by key with an empty key finds nothing and changes nothing, whatever the table holds;
// the same empty value given to Where is an optional filter and falls away.
TEST_F(SqlBuilderTest, EmptyKeyMatchesNoRowWhileAnEmptyFilterFallsAway) {
  const Time at = Time::LocalDate(2024, 1, 2, 3, 4, 5);
  ASSERT_TRUE(X().Create(terminalPeripheralGroup{"g1", "first", "c", at}));
  ASSERT_TRUE(X().Create(terminalPeripheralGroup{"g2", "second", "c", at}));
  // Joins the lookup and the scan into one result, so that a miss arrives as an error and a hit as
  // the row's name.
  const auto read_name = [](db::Row row) -> Result<std::string> {
    terminalPeripheralGroup g;
    if (auto s = sb::StructScan(row, g); !s) return Fail(s.error());
    return g.Name;
  };

  // The optional-filter form still drops the empty value: the read reaches some row.
  rec_->sent.clear();
  // Without an order the server may return either row, so the test checks that some row came back
  // and not which one.
  auto filtered = read_name(X().Where("id", "").Once("terminal_peripheral_group"));
  ASSERT_TRUE(filtered) << filtered.error().Text();
  ASSERT_EQ(rec_->sent.size(), 1u);
  EXPECT_EQ(rec_->sent[0].query, "SELECT * FROM terminal_peripheral_group LIMIT 1;");

  // A key given is bound as usual.
  rec_->sent.clear();
  auto found = read_name(X().WhereKey("id", std::string("g2")).Once("terminal_peripheral_group"));
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_EQ(*found, "second");
  auto both = X().WhereKey("id", V{"g1", "g2"}).Count(terminalPeripheralGroup{});
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, 2);
  // Two statements since the last clear: the Once and the Count. A single key becomes an equality
  // and two keys an IN list, as with Where.
  ASSERT_EQ(rec_->sent.size(), 2u);
  EXPECT_EQ(rec_->sent[0].query, "SELECT * FROM terminal_peripheral_group WHERE id = ? LIMIT 1;");
  EXPECT_EQ(rec_->sent[1].query, "SELECT COUNT(1) FROM terminal_peripheral_group WHERE id IN (?,?);");

  struct Case {
    const char* name;
    // Returns the executor with the key applied but nothing run yet, so that one key can be tried
    // with each operation in the loop below.
    std::function<sb::Executor(sb::Executor)> key;
  };
  // Static, so the lambdas can use it without a capture and its address stays valid.
  static const std::string kEmpty;
  // The last two cases add a filter that matches g1, before and after the empty key. If the key
  // merely fell away, g1 would be read, renamed or deleted, so the result must stay empty in
  // either order.
  const Case cases[] = {
      {"empty text", [](sb::Executor x) { return x.WhereKey("id", ""); }},
      {"empty string", [](sb::Executor x) { return x.WhereKey("id", kEmpty); }},
      {"absent optional", [](sb::Executor x) { return x.WhereKey("id", std::optional<std::string>{}); }},
      {"present optional holding empty text", [](sb::Executor x) { return x.WhereKey("id", std::optional<std::string>("")); }},
      {"absent reference", [](sb::Executor x) { return x.WhereKey("id", static_cast<const std::string*>(nullptr)); }},
      {"reference to empty text", [](sb::Executor x) { return x.WhereKey("id", &kEmpty); }},
      {"empty list", [](sb::Executor x) { return x.WhereKey("id", V{}); }},
      {"list of one empty text", [](sb::Executor x) { return x.WhereKey("id", V{""}); }},
      {"zero number", [](sb::Executor x) { return x.WhereKey("id", 0); }},
      {"empty key beside a filter that holds", [](sb::Executor x) { return x.Where("name", "first").WhereKey("id", ""); }},
      {"filter that holds after an empty key", [](sb::Executor x) { return x.WhereKey("id", "").Where("name", "first"); }},
  };
  // Every operation builds its own executor through c.key(X()), while the recorder is cleared once
  // per case, so the check at the end covers them all together.
  for (const auto& c : cases) {
    rec_->sent.clear();
    auto once = read_name(c.key(X()).Once("terminal_peripheral_group"));
    ASSERT_FALSE(once) << c.name << " read " << *once;
    EXPECT_TRUE(db::IsNotExistsRowError(once.error())) << c.name << ": " << once.error().Text();

    terminalPeripheralGroup g;
    // The empty record adds no condition of its own, so the miss here comes from the key alone.
    auto once_rec = c.key(X()).Once(terminalPeripheralGroup{});
    auto scanned = sb::StructScan(once_rec, g);
    ASSERT_FALSE(scanned) << c.name << " read " << g.Id;
    EXPECT_TRUE(db::IsNotExistsRowError(scanned.error())) << c.name;

    // An empty key is not an error for a count: it succeeds with 0, as for a key that no row has.
    auto count = c.key(X()).Count(terminalPeripheralGroup{});
    ASSERT_TRUE(count) << c.name;
    EXPECT_EQ(*count, 0) << c.name;

    // Find also succeeds, with rows that end at once and carry no error, so a caller's reading
    // loop needs no special case.
    auto rows = c.key(X()).Find("terminal_peripheral_group");
    ASSERT_TRUE(rows) << c.name;
    EXPECT_FALSE(rows->Next()) << c.name;
    EXPECT_FALSE(rows->Err()) << c.name;

    auto upd = c.key(X()).Update(terminalPeripheralGroup{"", "renamed", "", Time()});
    ASSERT_FALSE(upd) << c.name;
    // This is the no-rows error and not ErrNoCondition: an empty key counts as a condition that
    // matches nothing, whereas an empty Where value leaves no condition at all.
    EXPECT_TRUE(upd.error().Is(db::ErrSqlExecuteButNoRowsAffected())) << c.name << ": " << upd.error().Text();
    auto del = c.key(X()).Delete("terminal_peripheral_group");
    ASSERT_FALSE(del) << c.name;
    EXPECT_TRUE(del.error().Is(db::ErrSqlExecuteButNoRowsAffected())) << c.name << ": " << del.error().Text();

    EXPECT_TRUE(rec_->sent.empty()) << c.name << ": nothing reaches the database";
  }
  // The skipped statement still leaves a log line with the key's column name, so an operation that
  // never reached the server can be traced.
  EXPECT_NE(Logs().find("\"msg\":\"skip sql with empty key id:DELETE FROM terminal_peripheral_group\""),
            std::string::npos)
      << Logs();

  // Both rows are still there, unchanged.
  auto names = X().Order("id", true).Find("terminal_peripheral_group");
  // Ordered by id, so g1 comes first and the names can be compared by position.
  ASSERT_TRUE(names);
  auto got = db::ScanRowsToStruct<terminalPeripheralGroup>(*names, [](terminalPeripheralGroup& g) { return sb::Fields(g); });
  ASSERT_FALSE(got.error) << got.error.Text();
  ASSERT_EQ(got.records.size(), 2u);
  EXPECT_EQ(got.records[0].Name, "first");
  EXPECT_EQ(got.records[1].Name, "second");

  // A hand-written statement over the tail of an empty key matches nothing on the server either.
  const auto tail = sb::Executor().WhereKey("id", "").Build("SELECT COUNT(1) FROM terminal_peripheral_group");
  // Build only returns text and can't hold a statement back, so the empty key turns into WHERE
  // FALSE, and whoever runs the text gets no match.
  EXPECT_EQ(tail.text, "SELECT COUNT(1) FROM terminal_peripheral_group WHERE FALSE;");
  // Stays empty if nothing is written to it, and an empty optional doesn't equal 0, so the check
  // passes only on a count that was really read.
  std::optional<int64_t> n;
  ASSERT_TRUE(db_->QueryRowxContext(ctx_, tail.text, tail.values).Scan({&n}));
  EXPECT_EQ(n, 0);
}

// Needs no fixture: building a tail is pure text work, which suits statements with a hand-written
// head such as joins.
TEST(SqlBuilderTail, UnboundExecutorBuildsTheTailOnly) {
  sb::Executor x;
  // The empty t.vid filter leaves neither text nor a value behind, so three question marks match
  // the three values g1, g2 and p.
  auto st = x.Where("r.group_id", V{"g1", "g2"}).Where("t.pid", "p").Where("t.vid", "").Order("t.create_at", true).Limit(0, 10).Build();
  EXPECT_EQ(st.text, " WHERE r.group_id IN (?,?) AND t.pid = ? ORDER BY t.create_at ASC LIMIT 0, 10;");
  EXPECT_EQ(st.values, (db::Args{"g1", "g2", "p"}));
  EXPECT_EQ(sb::Executor().Build().text, ";");
  // The head brings its own values, and they go before those of the tail: 2 fills b = ? and 1
  // fills a = ?. Swapping them would bind each to the wrong column.
  auto head = sb::Executor().Where("a", 1).Build("UPDATE t SET b = ?", {2});
  EXPECT_EQ(head.text, "UPDATE t SET b = ? WHERE a = ?;");
  EXPECT_EQ(head.values, (db::Args{2, 1}));
  // Bound to nothing, a terminal operation fails instead of touching a database.
  EXPECT_FALSE(sb::Executor().Count("t"));
  // A condition is given on purpose, so that the failure can't be put down to a delete without
  // one.
  EXPECT_FALSE(sb::Executor().Where("id", "x").Delete("t"));
}

}  // namespace velk::sbtest
