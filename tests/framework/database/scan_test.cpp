/*
 * Runs the record scanners against a live test database and checks what comes back when a row
 * cannot be converted, when the server breaks off a result, and when there is no row or no cursor.
 * The fixture refills a five-row table before each of its tests, with a NULL name in row 3. A test
 * hands the scanner a cursor and a function that lists a record's destinations; the multi-row
 * scanners return the records read so far beside an error, so both are checked. Several tests then
 * read the pool's InUse count, which shows whether the cursor gave its connection back. The
 * remaining tests cover the IN-list builder and the check for affected rows.
 */
#include "framework/database/scan.h"

#include "tests/framework/database/db_test_support.h"

namespace velk::dbtest {
namespace {

// The name is a plain string with no room for NULL, which is what makes row 3 fail to scan.
struct Person {
  int64_t id = 0;
  std::string name;
};

// Destinations follow the order of the selected columns, so a query must select id first and name
// second. They point into p and hold only while that record stays where it is.
std::vector<db::Dest> PersonFields(Person& p) { return {&p.id, &p.name}; }
std::unique_ptr<Person> NewPerson() { return std::make_unique<Person>(); }

class ScanTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A fatal failure in the base SetUp only leaves that function, so it has to be asked for
    // before the database is used.
    if (HasFatalFailure()) return;
    // The table outlives a test, so its rows are deleted first: leftovers would collide with these
    // primary keys.
    Exec(
        "CREATE TABLE IF NOT EXISTS people (id INT PRIMARY KEY, name VARCHAR(32) NULL);"
        "DELETE FROM people;"
        "INSERT INTO people VALUES (1,'ann'),(2,'bob'),(3,NULL),(4,'dan'),(5,'eve')");
  }
  // A failed query is recorded without stopping the test, and the caller gets an empty cursor.
  db::Rows Query(std::string_view sql) {
    auto r = db_->QueryContext(ctx_, sql);
    EXPECT_TRUE(r) << r.error().Text();
    return r ? std::move(*r) : db::Rows();
  }
};

TEST_F(ScanTest, ScanFailingOnRowThreeReturnsTwoRecordsAndAnError) {
  // Held in a variable that outlives the scan, so the checks below show that the scan itself
  // closed the cursor, not its destructor.
  auto rows = Query("SELECT id, name FROM people ORDER BY id");
  auto got = db::ScanRowsToPointer<Person>(rows, NewPerson, PersonFields);
  ASSERT_EQ(got.records.size(), 2u);
  EXPECT_EQ(got.records[0]->name, "ann");
  EXPECT_EQ(got.records[1]->name, "bob");
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error.Text(),
            "scan rows to *velk::dbtest::(anonymous namespace)::Person failed: sql: Scan error on column index 1, "
            "name \"name\": converting NULL to string is unsupported");
  EXPECT_FALSE(rows.Next()) << "the cursor is closed";
  EXPECT_EQ(db_->Stats().InUse, 0u) << "and its connection is back in the pool";

  // The by-value scanner names the type without the asterisk that the pointer scanner puts before
  // it.
  auto by_value = db::ScanRowsToStruct<Person>(Query("SELECT id, name FROM people ORDER BY id"), PersonFields);
  EXPECT_EQ(by_value.records.size(), 2u);
  EXPECT_NE(by_value.error.Text().find("scan rows to velk::dbtest::(anonymous namespace)::Person failed"), std::string::npos);
}

TEST_F(ScanTest, CursorEndingOnAFailureIsNoShorterSuccess) {
  // The server fails while producing row 3, after rows 1 and 2 have been sent.
  const char* sql = "SELECT seq, IF(seq = 3, (SELECT 1 UNION SELECT 2), 'x') FROM seq_1_to_5";
  // Every value sent converts cleanly; error 1242 comes from the server, because the subquery for
  // row 3 yields two rows where one is allowed. Code that only watched for the end of the rows
  // would take the first two for the whole result.
  auto by_ref = db::ScanRowsToPointer<Person>(Query(sql), NewPerson, PersonFields);
  EXPECT_EQ(by_ref.records.size(), 2u);
  ASSERT_TRUE(by_ref.error);
  ASSERT_TRUE(by_ref.error.As<db::MySQLError>());
  EXPECT_EQ(by_ref.error.As<db::MySQLError>()->Number, 1242u) << by_ref.error.Text();

  auto by_value = db::ScanRowsToStruct<Person>(Query(sql), PersonFields);
  EXPECT_EQ(by_value.records.size(), 2u);
  EXPECT_TRUE(by_value.error);
  EXPECT_EQ(db_->Stats().InUse, 0u);
  EXPECT_TRUE(db_->ExecContext(ctx_, "SELECT 1")) << "the connection survives a failed cursor";
}

// Rows are decoded into the same values and scanned into one record reused for every row: no
// row may carry anything of the one before it (a longer text, a NULL, a member left unscanned).
TEST_F(ScanTest, EachRecordHoldsOnlyItsOwnRow) {
  // The optional name accepts NULL, and the last member is left out of the destinations on
  // purpose, so it must keep its initial value.
  struct Tagged {
    int64_t id = 0;
    std::optional<std::string> name;
    std::string unscanned = "untouched";
  };
  // The order matters: a text of 18 characters, then one of a single character, then NULL, so
  // anything left from the previous row would show in the next record.
  Exec("INSERT INTO people VALUES (6, 'past short strings'), (7, 'x'), (8, NULL)");
  auto got = db::ScanRowsToStruct<Tagged>(Query("SELECT id, name FROM people WHERE id >= 5 ORDER BY id"),
                                          [](Tagged& t) { return std::vector<db::Dest>{&t.id, &t.name}; });
  ASSERT_FALSE(got.error) << got.error.Text();
  ASSERT_EQ(got.records.size(), 4u);
  EXPECT_EQ(got.records[0].name, "eve");
  EXPECT_EQ(got.records[1].name, "past short strings");
  EXPECT_EQ(got.records[2].name, "x");
  EXPECT_EQ(got.records[3].name, std::nullopt);
  for (size_t i = 0; i < got.records.size(); ++i) {
    EXPECT_EQ(got.records[i].id, static_cast<int64_t>(i + 5));
    EXPECT_EQ(got.records[i].unscanned, "untouched");
  }
  for (auto& t : got.records) t.unscanned = "changed";  // records own their members

  // The raw row values follow a NULL back to text.
  auto rows = Query("SELECT name FROM people WHERE id IN (7, 8, 1) ORDER BY id DESC");
  std::vector<std::string> seen;
  while (rows.Next()) {
    auto v = rows.SliceScan();
    ASSERT_TRUE(v);
    seen.push_back((*v)[0].IsNull() ? "NULL" : (*v)[0].AsString());
  }
  // Descending ids visit 8, 7 and 1, so the NULL comes first and two texts must follow it.
  EXPECT_EQ(seen, (std::vector<std::string>{"NULL", "x", "ann"}));
}

TEST_F(ScanTest, AllRowsInOrder) {
  // COALESCE turns the NULL of row 3 into an empty text, without which the scan would stop there.
  auto got = db::ScanRowsToStruct<Person>(Query("SELECT id, COALESCE(name, '') FROM people ORDER BY id DESC"), PersonFields);
  ASSERT_FALSE(got.error) << got.error.Text();
  ASSERT_EQ(got.records.size(), 5u);
  EXPECT_EQ(got.records.front().id, 5);
  EXPECT_EQ(got.records.back().name, "ann");
}

TEST_F(ScanTest, NoRowsGiveAnEmptyListAndClose) {
  auto rows = Query("SELECT id, name FROM people WHERE id > 100");
  auto got = db::ScanRowsToPointer<Person>(rows, NewPerson, PersonFields);
  EXPECT_FALSE(got.error);
  EXPECT_TRUE(got.records.empty());
  EXPECT_EQ(db_->Stats().InUse, 0u);
}

TEST_F(ScanTest, AbsentCursorOrRow) {
  // A missing cursor is an error, unlike a cursor without rows, which gives an empty list.
  db::Rows* none = nullptr;
  EXPECT_EQ(db::ScanRowsToPointer<Person>(none, NewPerson, PersonFields).error.Text(), "next scanner is nil");
  EXPECT_EQ(db::ScanRowsToStruct<Person>(none, PersonFields).error.Text(), "next scanner is nil");
  db::Row* no_row = nullptr;
  EXPECT_EQ(db::ScanRowToPointer<Person>(no_row, NewPerson, PersonFields).error().Text(), "scanner is nil");
}

TEST_F(ScanTest, SingleRowIntoARecord) {
  auto row = db_->QueryRowxContext(ctx_, "SELECT id, name FROM people WHERE id = ?", {4});
  auto found = db::ScanRowToPointer<Person>(row, NewPerson, PersonFields);
  // Two things are checked because success alone does not promise a record: a query that finds no
  // row succeeds with a null pointer, as id 99 does below.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->name, "dan");

  auto nothing = db_->QueryRowxContext(ctx_, "SELECT id, name FROM people WHERE id = ?", {99});
  auto absent = db::ScanRowToPointer<Person>(nothing, NewPerson, PersonFields);
  ASSERT_TRUE(absent) << "absence is no failure";
  EXPECT_EQ(*absent, nullptr);

  auto null_name = db_->QueryRowxContext(ctx_, "SELECT id, name FROM people WHERE id = ?", {3});
  auto failed = db::ScanRowToPointer<Person>(null_name, NewPerson, PersonFields);
  ASSERT_FALSE(failed);
  // Finding the text at position 0 makes this a prefix check; the column details after it are left
  // open.
  EXPECT_EQ(failed.error().Text().rfind("scan row to *velk::dbtest::(anonymous namespace)::Person failed: sql: Scan error", 0), 0u)
      << failed.error().Text();
}

TEST(BuildInArrayCondition, PlaceholdersAndValuesInOrder) {
  auto none = db::BuildInArrayCondition(std::vector<std::string>{});
  // An empty list gives no parentheses at all, and IN followed by nothing is invalid SQL, so a
  // caller has to handle that case before building its query.
  EXPECT_EQ(none.text, "");
  EXPECT_TRUE(none.values.empty());
  auto one = db::BuildInArrayCondition(std::vector<std::string>{"sn1"});
  EXPECT_EQ(one.text, "(?)");
  EXPECT_EQ(one.values, (db::Args{"sn1"}));
  auto three = db::BuildInArrayCondition(std::vector<int>{3, 4, 6});
  // The text holds one placeholder for each value and never the values themselves, which travel
  // separately in the same order.
  EXPECT_EQ(three.text, "(?,?,?)");
  EXPECT_EQ(three.values, (db::Args{3, 4, 6}));
}

TEST_F(ScanTest, InListRunsAgainstTheDatabase) {
  auto in = db::BuildInArrayCondition(std::vector<int64_t>{5, 1});
  // The list 5, 1 becomes "(?,?)"; the order of the results comes from ORDER BY, not from the
  // list, so ann (1) precedes eve (5).
  auto got = db::ScanRowsToStruct<Person>(*db_->QueryContext(ctx_, "SELECT id, name FROM people WHERE id IN " + in.text + " ORDER BY id", in.values), PersonFields);
  ASSERT_EQ(got.records.size(), 2u);
  EXPECT_EQ(got.records[0].name, "ann");
  EXPECT_EQ(got.records[1].name, "eve");
}

TEST_F(ScanTest, AffectedRowsCheck) {
  // No row has id 42, so the statement succeeds with a count of zero, which the check turns into
  // an error.
  auto nothing = db_->ExecContext(ctx_, "UPDATE people SET name = 'x' WHERE id = ?", {42});
  ASSERT_TRUE(nothing);
  auto s = db::VerifySqlExecuteResultAffected(*nothing);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Identity(), db::ErrSqlExecuteButNoRowsAffected().Identity());
  EXPECT_EQ(s.error().Text(), "sql execute but no rows affected");

  // The new name differs from the stored 'ann' because MySQL by default counts rows changed, not
  // rows matched; writing the same name could count as zero.
  auto changed = db_->ExecContext(ctx_, "UPDATE people SET name = 'x' WHERE id = ?", {1});
  ASSERT_TRUE(changed);
  EXPECT_TRUE(db::VerifySqlExecuteResultAffected(*changed));
  EXPECT_TRUE(db::VerifySqlExecuteResultAffected(db::ExecResult(-1, 0))) << "only zero means nothing changed";

  const Error count_failed = Error::New("driver cannot count");
  auto passed = db::VerifySqlExecuteResultAffected(db::ExecResult::WithoutRowCount(count_failed));
  ASSERT_FALSE(passed);
  EXPECT_EQ(passed.error().Identity(), count_failed.Identity()) << "passed through unchanged";
}

}  // namespace
}  // namespace velk::dbtest
