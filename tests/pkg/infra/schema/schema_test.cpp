/*
 * Tests the schema check and upgrade against a live database, with the tables loaded in old,
 * previous or current shape. A test picks a shape with one of the Load helpers, may insert rows or
 * drop tables, then compares what the library reports with exact texts. Missing() and Check() look
 * at the database, while Upgrade() changes it, so a test that wants both views takes the first
 * before upgrading. The expected vectors are compared in order, so reordering the required or
 * obsolete lists, or rewording a description, shows up here.
 */
#include "pkg/infra/schema/schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/support/mysql/fixture.h"
#include "tests/support/mysql/old_tables.h"

namespace {

namespace schema = velk::schema;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The wrappers around the library calls return values, so they cannot use ASSERT, which needs a
// void function. They record a failure with EXPECT and return a placeholder that matches no
// expected result, and the test carries on to its own comparisons.
class SchemaTest : public velk::test::mysql::DatabaseTest {
 protected:
  // OnOldTables() searches this same text for key names, so what is loaded and what is expected to
  // be missing cannot drift apart.
  void LoadOld() { Exec(velk::test::mysql::kOldTableDefinitions); }
  // The tables as db/schema.sql creates them today.
  void LoadCurrent() {
    // Tables left by LoadOld() or altered by a test go first, so that db/schema.sql does not meet
    // them in another shape. IF EXISTS lets this run on a database that has none of them. Tables
    // outside kOldTables are not dropped here.
    std::string drop;
    for (auto t : velk::test::mysql::kOldTables) drop += "DROP TABLE IF EXISTS `" + std::string(t) + "`;";
    Exec(drop);
    std::ifstream in(std::string(VELK_SOURCE_DIR) + "/db/schema.sql");
    std::stringstream ss;
    ss << in.rdbuf();
    // A file that could not be opened also ends up as an empty string, so this catches a wrong
    // source directory. The ASSERT leaves only LoadCurrent(); the calling test goes on, already
    // marked as failed.
    ASSERT_FALSE(ss.str().empty());
    Exec(ss.str());
  }
  // The obsolete list matters here as well: a unique key on that list does not stand in for a
  // required plain key on the same columns, while a unique key unknown to the list does. Obsolete
  // keys themselves are not in the result; they appear in Check().
  std::vector<std::string> Missing() {
    auto m = schema::MissingSchema(ctx_, *db_, schema::RequiredSchema(), schema::ObsoleteSchema());
    EXPECT_TRUE(m) << m.error().Text();
    return m ? *m : std::vector<std::string>{"<read failed>"};
  }
  // The requirements on the tables the old definitions cover and do not meet, as Describe() texts.
  static std::vector<std::string> OnOldTables() {
    // Works from the definitions' text without asking the database, which gives Missing() an
    // independent answer to be compared with. The order is that of RequiredSchema().
    std::vector<std::string> out;
    // A required column on an old table always counts as missing, because a text search could find
    // the same column name under another table, as terminal_id belongs to both heartbeat tables.
    // Other requirements count when their name is not in the text. The backticks force a
    // whole-name match: without them terminal_peripheral would be found inside
    // terminal_peripheral_group.
    for (const auto& r : schema::RequiredSchema())
      if (std::ranges::find(velk::test::mysql::kOldTables, r.table) != std::end(velk::test::mysql::kOldTables) &&
          (r.kind == schema::Requirement::Kind::kColumn ||
           velk::test::mysql::kOldTableDefinitions.find("`" + std::string(r.name) + "`") == std::string_view::npos))
        out.push_back(r.Describe());
    return out;
  }
  int64_t Count(const std::string& table) {
    // No table has -1 rows, so a failed query cannot pass for a count. The table name is joined
    // into the text because a placeholder can bind a value but not an identifier.
    int64_t n = -1;
    auto st = db_->QueryRowxContext(ctx_, "SELECT COUNT(*) FROM `" + table + "`").Scan({&n});
    EXPECT_TRUE(st) << st.error().Text();
    return n;
  }
  schema::SchemaCheck Check() {
    auto c = schema::CheckSchema(ctx_, *db_, schema::RequiredSchema(), schema::ObsoleteSchema());
    EXPECT_TRUE(c) << c.error().Text();
    // The placeholder goes into stops, so a test that expects no stops fails too instead of
    // passing on an empty result.
    return c ? *c : schema::SchemaCheck{{"<read failed>"}, {}};
  }
  // Failure has two levels: an error in the result means the upgrade as a whole did not run
  // through, while the report's failed list names single steps that could not be done. This
  // wrapper checks the first; the tests check the second.
  schema::UpgradeReport Upgrade() {
    auto r = schema::UpgradeSchema(ctx_, *db_, schema::RequiredSchema(), schema::ObsoleteSchema());
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : schema::UpgradeReport{{}, {"<upgrade failed>"}};
  }
  // The tables as the previous db/schema.sql made them: names and paths unique, and the heartbeat
  // table as an earlier upgrade left it, its old index beside the new key.
  void LoadPrevious() {
    LoadCurrent();
    // Three plain keys are swapped for unique ones on the same columns, which leaves three
    // requirements unmet and three unwanted keys. The last statement adds one redundant index and
    // removes nothing.
    Exec("ALTER TABLE api_interface DROP INDEX idx_api_interface_name, DROP INDEX idx_api_interface_path_method,"
         " ADD UNIQUE KEY uk_api_interface_name (name), ADD UNIQUE KEY uk_api_interface_path_method (api_path, api_method);"
         "ALTER TABLE application_authorization DROP INDEX idx_application_authorization_name,"
         " ADD UNIQUE KEY uk_application_authorization_name (name);"
         "ALTER TABLE terminal_heartbeat_single ADD KEY idx_terminal_heartbeat_single_terminal_id (terminal_id)");
  }
  std::string TerminalOf(const std::string& point) {
    // Starts as "?" because an empty terminal id is a valid answer that tests expect; a failed
    // read must not look like one.
    std::string terminal_id = "?";
    EXPECT_TRUE(db_->QueryRowxContext(ctx_, "SELECT terminal_id FROM terminal_heartbeat_serial WHERE id = ?", {point})
                    .Scan({&terminal_id}));
    return terminal_id;
  }
  bool HasIndex(const std::string& table, const std::string& index) {
    // information_schema.STATISTICS holds one row for each column of an index, so a key on (vid,
    // pid) counts 2. That is why the result is tested as above zero and not as equal to 1.
    int64_t n = 0;
    auto st = db_->QueryRowxContext(ctx_,
                                    "SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() "
                                    "AND TABLE_NAME = ? AND INDEX_NAME = ?",
                                    {table, index})
                  .Scan({&n});
    EXPECT_TRUE(st) << st.error().Text();
    return n > 0;
  }
};

TEST_F(SchemaTest, CurrentSchemaLacksNothing) {
  // Ties db/schema.sql to RequiredSchema() and ObsoleteSchema(): a requirement added in code but
  // not in the file, or an obsolete key still in the file, fails here. With nothing to report both
  // texts are empty strings, and the upgrade has no work.
  LoadCurrent();
  EXPECT_THAT(Missing(), IsEmpty());
  auto check = Check();
  EXPECT_THAT(check.stops, IsEmpty());
  EXPECT_THAT(check.warnings, IsEmpty());
  EXPECT_EQ(check.StopText("x.yaml"), "");
  EXPECT_EQ(check.WarningText("x.yaml"), "");
  auto report = Upgrade();
  EXPECT_THAT(report.added, IsEmpty());
  EXPECT_THAT(report.failed, IsEmpty());
}

// Start-up stops only for the heartbeat points' terminal id and the heartbeat upsert key; the
// rest is one warning line.
TEST_F(SchemaTest, OldTablesStopStartUpOnlyForWhatServingWouldGetWrong) {
  LoadOld();
  auto want = OnOldTables();
  EXPECT_EQ(Missing(), want);
  auto check = Check();
  EXPECT_EQ(check.stops, (std::vector<std::string>{"missing column terminal_heartbeat_serial.terminal_id",
                                                   "missing unique key uk_terminal_heartbeat_single_terminal_devsn on "
                                                   "terminal_heartbeat_single (terminal_id, devsn)"}));
  EXPECT_THAT(check.warnings,
              ::testing::Contains("missing unique key uk_terminal_peripheral_vid_pid on terminal_peripheral (vid, pid)"));
  EXPECT_THAT(check.warnings, ::testing::Contains("missing unique key uk_network_storage_name on network_storage (name)"));
  // Each missing requirement is either a stop or a warning, so the two lists add up to the whole.
  // The old plain indexes that the upgrade would drop add no warning, or the sum would be larger.
  EXPECT_EQ(check.stops.size() + check.warnings.size(), want.size());

  const std::string stop = check.StopText("/etc/velk/velkservice.yaml");
  EXPECT_THAT(stop, HasSubstr("database schema is older than this server: missing column "
                              "terminal_heartbeat_serial.terminal_id, missing unique key "));
  EXPECT_THAT(stop, HasSubstr("; add them with: velkserver -f /etc/velk/velkservice.yaml -upgrade-schema"));
  const std::string warning = check.WarningText("/etc/velk/velkservice.yaml");
  // The warning has to stay on one line however many items it lists.
  EXPECT_EQ(warning.find('\n'), std::string::npos);
  EXPECT_THAT(warning, HasSubstr("missing unique key uk_network_storage_name on network_storage (name)"));
  EXPECT_THAT(warning, HasSubstr("serving without them; bring it in line with: velkserver -f "
                                 "/etc/velk/velkservice.yaml -upgrade-schema"));

  // With the two in place the rest only warns.
  Exec("ALTER TABLE terminal_heartbeat_serial ADD COLUMN terminal_id VARCHAR(64) NOT NULL DEFAULT '';"
       "ALTER TABLE terminal_heartbeat_single ADD UNIQUE KEY uk_terminal_heartbeat_single_terminal_devsn "
       "(terminal_id, devsn)");
  check = Check();
  EXPECT_THAT(check.stops, IsEmpty());
  EXPECT_FALSE(check.warnings.empty());
}

TEST_F(SchemaTest, UpgradeAddsWhatIsMissingKeepsTheRowsAndIsIdempotent) {
  LoadOld();
  // None of these rows breaks a new key: (vid, pid) is ('2', '1') in one row and ('1', '2') in the
  // other, which are different pairs. Terminal t1 reported both serial numbers, but each serial
  // has just one terminal, so both points can be filled.
  Exec("INSERT INTO terminal_heartbeat_serial (id, devsn, heartbeat_at) VALUES ('s1', 'sn1', 5), ('s2', 'sn2', 6);"
       "INSERT INTO terminal_heartbeat_single (terminal_id, devsn, heartbeat_at) VALUES ('t1', 'sn1', 5), ('t1', 'sn2', 6);"
       "INSERT INTO terminal_peripheral (id, pid, vid) VALUES ('p1', '1', '2'), ('p2', '2', '1');"
       "INSERT INTO terminal_peripheral_group (id, name) VALUES ('g1', 'a'), ('g2', 'b');"
       "INSERT INTO terminal_peripherals_group_relations (id, peripheral_id, group_id) VALUES ('r1', 'p1', 'g1')");
  auto report = Upgrade();
  EXPECT_THAT(report.failed, IsEmpty());
  // The report is expected in three stages: additions in the order of RequiredSchema(), then
  // dropped indexes, then the filled points. The fill can only follow the additions, since it
  // writes to a column that one of them creates.
  std::vector<std::string> want;
  for (const auto& w : OnOldTables()) want.push_back("added " + w);
  for (const auto& w : {"index idx_terminal_heartbeat_single_terminal_id on terminal_heartbeat_single",
                        "index idx_terminal_peripheral_vid_pid on terminal_peripheral",
                        "index idx_terminal_peripheral_group_name on terminal_peripheral_group",
                        "index idx_terminal_peripherals_group_relations_pair on terminal_peripherals_group_relations",
                        "index idx_network_storage_name on network_storage"})
    want.push_back(std::string("dropped ") + w);
  // Both points got a terminal, so the text ends here; the part about points that keep it empty
  // appears only when there are some.
  want.push_back("filled terminal_heartbeat_serial.terminal_id of 2 heartbeat points");
  EXPECT_EQ(report.added, want);
  EXPECT_THAT(Missing(), IsEmpty());
  EXPECT_THAT(Check().warnings, IsEmpty());

  // The rows are all there; the redundant plain indexes are gone.
  EXPECT_EQ(Count("terminal_heartbeat_serial"), 2);
  EXPECT_EQ(Count("terminal_heartbeat_single"), 2);
  EXPECT_EQ(Count("terminal_peripheral"), 2);
  EXPECT_EQ(Count("terminal_peripheral_group"), 2);
  EXPECT_EQ(Count("terminal_peripherals_group_relations"), 1);
  EXPECT_EQ(TerminalOf("s1"), "t1");
  EXPECT_FALSE(HasIndex("terminal_peripheral", "idx_terminal_peripheral_vid_pid"));
  EXPECT_TRUE(HasIndex("terminal_peripheral", "uk_terminal_peripheral_vid_pid"));
  // The unique key on (terminal_id, devsn) starts with terminal_id, so it also serves lookups by
  // terminal alone and the single-column index is not needed.
  EXPECT_FALSE(HasIndex("terminal_heartbeat_single", "idx_terminal_heartbeat_single_terminal_id"));
  // The keys now hold: a second row for one terminal and serial is refused.
  EXPECT_FALSE(db_->ExecContext(ctx_, "INSERT INTO terminal_heartbeat_single (terminal_id, devsn) VALUES ('t1', 'sn1')"));

  auto again = Upgrade();
  EXPECT_THAT(again.added, IsEmpty());
  EXPECT_THAT(again.failed, IsEmpty());
}

// Points stored before they carried their terminal get it where exactly one terminal reported
// their serial number; the others keep it empty, and the report says how many.
TEST_F(SchemaTest, UpgradeFillsThePointsTerminalWhereTheSerialNamesOneTerminal) {
  LoadOld();
  // Serials compare without regard to case, so p1 and p2 both match t1's SN-1. Two terminals
  // reported sn-2, so p3 stays empty, and nobody reported p5's sn-9. The empty serial of p4 is not
  // matched although exactly one terminal, t4, reported an empty one. That makes 2 filled and 3
  // left.
  Exec("INSERT INTO terminal_heartbeat_single (terminal_id, devsn, heartbeat_at) VALUES"
       " ('t1', 'SN-1', 1), ('t2', 'sn-2', 1), ('t3', 'sn-2', 1), ('t4', '', 1);"
       "INSERT INTO terminal_heartbeat_serial (id, devsn, heartbeat_at) VALUES"
       " ('p1', 'sn-1', 1), ('p2', 'SN-1', 2), ('p3', 'sn-2', 3), ('p4', '', 4), ('p5', 'sn-9', 5)");
  auto report = Upgrade();
  EXPECT_THAT(report.failed, IsEmpty());
  EXPECT_THAT(report.added, ::testing::Contains("filled terminal_heartbeat_serial.terminal_id of 2 heartbeat points; "
                                                "3 keep it empty: no single terminal reported their serial number"));
  struct Case {
    const char* point;
    const char* terminal;
  };
  for (const auto& c : {Case{"p1", "t1"}, Case{"p2", "t1"}, Case{"p3", ""}, Case{"p4", ""}, Case{"p5", ""}})
    EXPECT_EQ(TerminalOf(c.point), c.terminal) << c.point;
  // A point that has its terminal keeps it.
  Exec("UPDATE terminal_heartbeat_serial SET terminal_id = 't9' WHERE id = 'p1'");
  // Three points still have no terminal, yet the second run reports nothing: points that cannot be
  // filled do not make the upgrade look unfinished.
  EXPECT_THAT(Upgrade().added, IsEmpty());
  EXPECT_EQ(TerminalOf("p1"), "t9");
}

// A table of 100,000 points over 10,000 serial numbers is filled in one pass: every point of a
// serial that one terminal reported gets it, well within the connection's read timeout.
TEST_F(SchemaTest, UpgradeFillsAHundredThousandPoints) {
  LoadOld();
  // The seq_ tables come from MariaDB's Sequence engine. Each serial s-0 to s-9999 gets a terminal
  // t-N, and s-0 to s-9 get a second one, u-N. The modulo gives every serial 10 points, so the 10
  // doubly reported serials leave 10 * 10 = 100 points empty and 99,900 are filled.
  Exec("INSERT INTO terminal_heartbeat_single (terminal_id, devsn, heartbeat_at)"
       " SELECT CONCAT('t-', seq), CONCAT('s-', seq), 1 FROM seq_0_to_9999;"
       "INSERT INTO terminal_heartbeat_single (terminal_id, devsn, heartbeat_at)"
       " SELECT CONCAT('u-', seq), CONCAT('s-', seq), 1 FROM seq_0_to_9;"
       "INSERT INTO terminal_heartbeat_serial (id, devsn, heartbeat_at)"
       " SELECT CONCAT('p-', seq), CONCAT('s-', seq % 10000), seq FROM seq_0_to_99999");
  auto report = Upgrade();
  EXPECT_THAT(report.failed, IsEmpty());
  EXPECT_THAT(report.added, ::testing::Contains("filled terminal_heartbeat_serial.terminal_id of 99900 heartbeat "
                                                "points; 100 keep it empty: no single terminal reported their serial "
                                                "number"));
  EXPECT_EQ(TerminalOf("p-12345"), "t-2345");
  EXPECT_EQ(TerminalOf("p-10003"), "");
}

// The previous schema made names and paths unique: start-up serves with a warning, and the upgrade
// drops those keys for plain ones and the heartbeat index the unique key made redundant.
TEST_F(SchemaTest, UpgradeDropsTheKeysThisServerNoLongerWants) {
  LoadPrevious();
  // The unique keys cover the very same columns but are listed as obsolete, so they do not satisfy
  // these requirements.
  EXPECT_EQ(Missing(), (std::vector<std::string>{"key idx_api_interface_name on api_interface (name)",
                                                 "key idx_api_interface_path_method on api_interface (api_path, api_method)",
                                                 "key idx_application_authorization_name on application_authorization (name)"}));
  auto check = Check();
  EXPECT_THAT(check.stops, IsEmpty());
  EXPECT_THAT(check.warnings, ::testing::Contains("unwanted unique key uk_api_interface_name on api_interface"));
  EXPECT_THAT(check.warnings, ::testing::Contains("unwanted unique key uk_application_authorization_name on "
                                                  "application_authorization"));
  // Three missing plain keys and three unwanted unique keys make 6. The redundant heartbeat index
  // is not warned about, although the upgrade below drops it.
  EXPECT_EQ(check.warnings.size(), 6u) << ::testing::PrintToString(check.warnings);

  auto report = Upgrade();
  EXPECT_THAT(report.failed, IsEmpty());
  // The plain keys are added before the unique ones are dropped, so the lookups on these columns
  // are not left without an index in between.
  EXPECT_EQ(report.added,
            (std::vector<std::string>{
                "added key idx_api_interface_name on api_interface (name)",
                "added key idx_api_interface_path_method on api_interface (api_path, api_method)",
                "added key idx_application_authorization_name on application_authorization (name)",
                "dropped unique key uk_api_interface_name on api_interface",
                "dropped unique key uk_api_interface_path_method on api_interface",
                "dropped unique key uk_application_authorization_name on application_authorization",
                "dropped index idx_terminal_heartbeat_single_terminal_id on terminal_heartbeat_single"}));
  EXPECT_THAT(Missing(), IsEmpty());
  EXPECT_THAT(Check().warnings, IsEmpty());
  // What a batch, an update or a rename may store is stored.
  Exec("INSERT INTO api_interface (id, name, api_path, api_method) VALUES ('a', 'n', '/p', 'GET'), ('b', 'n', '/p', 'GET');"
       "INSERT INTO application_authorization (id, name) VALUES ('x', 'app'), ('y', 'app')");
  // The two rows share name, path and method, which either of the dropped unique keys on this
  // table would have refused.
  EXPECT_EQ(Count("api_interface"), 2);
  LoadCurrent();
}

// An operator's own unique key is not ours to drop, and serves the lookup as well.
TEST_F(SchemaTest, AnOperatorsOwnUniqueKeyStays) {
  LoadCurrent();
  // The required plain key on (name) counts as met by any other name, because names_once covers
  // the same column. What separates it from uk_api_interface_name is that it is not in the
  // obsolete list.
  Exec("ALTER TABLE api_interface DROP INDEX idx_api_interface_name, ADD UNIQUE KEY names_once (name)");
  EXPECT_THAT(Missing(), IsEmpty());
  EXPECT_THAT(Check().warnings, IsEmpty());
  EXPECT_THAT(Upgrade().added, IsEmpty());
  EXPECT_TRUE(HasIndex("api_interface", "names_once"));
  LoadCurrent();
}

TEST_F(SchemaTest, DuplicatesBlockOnlyTheirKeyAreNamedAndLeftAlone) {
  LoadOld();
  // "A" and "a " are one name to the column's case- and pad-insensitive collation, as to the key.
  Exec("INSERT INTO terminal_peripheral_group (id, name) VALUES ('g1', 'a'), ('g2', 'A'), ('g3', 'a '), ('g4', 'b'),"
       " ('g5', 'c'), ('g6', 'c');"
       "INSERT INTO terminal_peripheral (id, pid, vid) VALUES ('p1', '1', '2'), ('p2', '1', '2')");
  // For the group names, g1 to g3 are one value in 3 rows and g5 and g6 another in 2, which gives
  // 2 values and 5 rows; g4 is unique and not counted. The peripherals hold one pair twice, giving
  // 1 value and 2 rows.
  auto report = Upgrade();
  // An ASSERT, because the next lines index failed[0] and failed[1].
  ASSERT_EQ(report.failed.size(), 2u) << ::testing::PrintToString(report.failed);
  EXPECT_THAT(report.failed[0], HasSubstr("cannot add unique key uk_terminal_peripheral_vid_pid on terminal_peripheral "
                                          "(vid, pid): 1 values held by more than one row (2 rows in all), e.g. "
                                          "(vid=\"2\", pid=\"1\") in 2 rows"));
  // The match stops at the name because the test does not fix which of the three equal spellings
  // is printed. The next check picks up after it and shows the value with more rows listed first.
  EXPECT_THAT(report.failed[1], HasSubstr("cannot add unique key uk_terminal_peripheral_group_name on "
                                          "terminal_peripheral_group (name): 2 values held by more than one row "
                                          "(5 rows in all), e.g. (name="));
  EXPECT_THAT(report.failed[1], HasSubstr(" in 3 rows; (name=\"c\") in 2 rows"));
  EXPECT_THAT(report.failed[1], HasSubstr("run the upgrade again"));
  // Everything else was added; the duplicate rows and the old indexes are untouched.
  EXPECT_THAT(report.added, ::testing::Contains("added column terminal_heartbeat_serial.terminal_id"));
  EXPECT_EQ(Count("terminal_peripheral_group"), 6);
  EXPECT_EQ(Count("terminal_peripheral"), 2);
  // An old index goes only once its replacement is in place; dropping it here would leave the
  // column with no index at all.
  EXPECT_TRUE(HasIndex("terminal_peripheral_group", "idx_terminal_peripheral_group_name"));
  EXPECT_TRUE(HasIndex("terminal_peripheral", "idx_terminal_peripheral_vid_pid"));
  EXPECT_EQ(Missing(), (std::vector<std::string>{
                           "unique key uk_terminal_peripheral_vid_pid on terminal_peripheral (vid, pid)",
                           "unique key uk_terminal_peripheral_group_name on terminal_peripheral_group (name)"}));
  // A key blocked by duplicates only warns at start-up.
  EXPECT_THAT(Check().stops, IsEmpty());

  // Once the operator settles the duplicates, running it again adds the rest.
  Exec("DELETE FROM terminal_peripheral_group WHERE id IN ('g2', 'g3', 'g6'); DELETE FROM terminal_peripheral WHERE id = 'p2'");
  // The deletes leave the names a, b and c and a single peripheral, so both keys can be built now,
  // and the old indexes kept back by the first run are dropped in the same pass.
  auto again = Upgrade();
  EXPECT_THAT(again.failed, IsEmpty());
  EXPECT_EQ(again.added, (std::vector<std::string>{
                             "added unique key uk_terminal_peripheral_vid_pid on terminal_peripheral (vid, pid)",
                             "added unique key uk_terminal_peripheral_group_name on terminal_peripheral_group (name)",
                             "dropped index idx_terminal_peripheral_vid_pid on terminal_peripheral",
                             "dropped index idx_terminal_peripheral_group_name on terminal_peripheral_group"}));
  EXPECT_THAT(Missing(), IsEmpty());
}

TEST_F(SchemaTest, MissingTableIsNamedAndNotCreated) {
  LoadOld();
  Exec("DROP TABLE terminal_peripheral_group");
  auto missing = Missing();
  EXPECT_THAT(missing, ::testing::Contains("table terminal_peripheral_group"));
  // The same fault has a different weight by table: this one is a warning, while the missing
  // terminal_heartbeat_single below is a stop, since the key that start-up insists on belongs to
  // it.
  EXPECT_THAT(Check().warnings, ::testing::Contains("missing table terminal_peripheral_group"));
  Exec("DROP TABLE terminal_heartbeat_single");
  EXPECT_THAT(Check().stops, ::testing::Contains("missing table terminal_heartbeat_single"));
  auto report = Upgrade();
  // The failure is reported against the key that could not be added and then names the absent
  // table, so the upgrade does not build these tables itself.
  EXPECT_THAT(report.failed, ::testing::Contains(
                                 "cannot add unique key uk_terminal_peripheral_group_name on terminal_peripheral_group "
                                 "(name): table terminal_peripheral_group does not exist; load db/schema.sql first"));
  LoadCurrent();
}

}  // namespace

namespace {

// The table where stopping servers leave the cache invalidations they still owe came after the
// others: a database without it is served with a warning, and the upgrade creates it.
TEST_F(SchemaTest, TheTableOfOwedInvalidationsOnlyWarnsWhenMissingAndTheUpgradeCreatesIt) {
  LoadCurrent();
  Exec("DROP TABLE IF EXISTS cache_invalidation_owed");
  // Exact equality, not Contains: a missing table is reported once, with no further entries for
  // its columns or keys.
  EXPECT_EQ(Missing(), (std::vector<std::string>{"table cache_invalidation_owed"}));
  auto check = Check();
  EXPECT_THAT(check.stops, IsEmpty());
  EXPECT_EQ(check.warnings, (std::vector<std::string>{"missing table cache_invalidation_owed"}));
  auto report = Upgrade();
  EXPECT_THAT(report.failed, IsEmpty());
  EXPECT_EQ(report.added, (std::vector<std::string>{"added table cache_invalidation_owed"}));
  EXPECT_THAT(Missing(), IsEmpty());
  // Writing a row shows that the created table has the expected columns. It also gives the second
  // upgrade something to lose: the count must still be 1 afterwards.
  Exec("INSERT INTO cache_invalidation_owed (cache_key, writers) VALUES ('k', 'w1,w2')");
  EXPECT_EQ(Count("cache_invalidation_owed"), 1);
  EXPECT_THAT(Upgrade().added, IsEmpty()) << "it is there now";
  EXPECT_EQ(Count("cache_invalidation_owed"), 1);
  // The row is removed so that it cannot upset a later count on this table.
  Exec("DELETE FROM cache_invalidation_owed");
}

// So did the table of the Redis instance each place last was: the same warning and the same
// upgrade, which takes the table as db/schema.sql makes it.
TEST_F(SchemaTest, TheTableOfRedisInstancesOnlyWarnsWhenMissingAndTheUpgradeCreatesIt) {
  LoadCurrent();
  Exec("DROP TABLE IF EXISTS cache_redis_instance");
  EXPECT_EQ(Missing(), (std::vector<std::string>{"table cache_redis_instance"}));
  auto check = Check();
  EXPECT_THAT(check.stops, IsEmpty());
  EXPECT_EQ(check.warnings, (std::vector<std::string>{"missing table cache_redis_instance"}));
  auto report = Upgrade();
  EXPECT_THAT(report.failed, IsEmpty());
  EXPECT_EQ(report.added, (std::vector<std::string>{"added table cache_redis_instance"}));
  EXPECT_THAT(Missing(), IsEmpty());
  // The insert names the columns the table must have been created with, and the row stays in place
  // through the next upgrade.
  Exec("INSERT INTO cache_redis_instance (place, run_id, cleaned) VALUES ('127.0.0.1:6379', 'r1', 1)");
  EXPECT_THAT(Upgrade().added, IsEmpty()) << "it is there now";
  EXPECT_EQ(Count("cache_redis_instance"), 1);
  Exec("DELETE FROM cache_redis_instance");
}

}  // namespace

namespace {

// The table of the creates' claims came after the others too: start-up makes it when it is
// missing (the creates cannot run without it), and makes no other missing table; the check warns
// about it and the upgrade creates it as db/schema.sql makes it.
TEST_F(SchemaTest, StartUpMakesTheTableOfCreateClaimsAndNoOther) {
  LoadCurrent();
  Exec("DROP TABLE IF EXISTS create_claim");
  // A second missing table is needed to show the limit of MakeOwnTables(): it gets the whole
  // required list but must create only create_claim and leave this one alone.
  Exec("DROP TABLE IF EXISTS cache_invalidation_owed");
  auto made = schema::MakeOwnTables(ctx_, *db_, schema::RequiredSchema());
  // An ASSERT, because the following lines read through the result, which holds no report after an
  // error.
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_THAT(made->failed, IsEmpty());
  EXPECT_EQ(made->added, (std::vector<std::string>{"added table create_claim"}));
  EXPECT_EQ(Missing(), (std::vector<std::string>{"table cache_invalidation_owed"}));
  made = schema::MakeOwnTables(ctx_, *db_, schema::RequiredSchema());
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_THAT(made->added, IsEmpty()) << "it is there now";
  // The full upgrade makes the table that start-up left out, which also puts the schema back in
  // order for other tests.
  EXPECT_THAT(Upgrade().failed, IsEmpty());
  EXPECT_THAT(Missing(), IsEmpty());
}

TEST_F(SchemaTest, TheTableOfCreateClaimsOnlyWarnsWhenMissingAndTheUpgradeCreatesIt) {
  LoadCurrent();
  Exec("DROP TABLE IF EXISTS create_claim");
  EXPECT_EQ(Missing(), (std::vector<std::string>{"table create_claim"}));
  // The check only reads: create_claim is still missing after it, and the upgrade below is what
  // adds it. Start-up's own creation of the table goes through MakeOwnTables(), which is not
  // called here.
  auto check = Check();
  EXPECT_THAT(check.stops, IsEmpty());
  EXPECT_EQ(check.warnings, (std::vector<std::string>{"missing table create_claim"}));
  auto report = Upgrade();
  EXPECT_THAT(report.failed, IsEmpty());
  EXPECT_EQ(report.added, (std::vector<std::string>{"added table create_claim"}));
  EXPECT_THAT(Missing(), IsEmpty());
  Exec("INSERT INTO create_claim (name, owner, process, expires_at) VALUES ('n', 'p.1', 'p', UTC_TIMESTAMP(3))");
  EXPECT_THAT(Upgrade().added, IsEmpty()) << "it is there now";
  EXPECT_EQ(Count("create_claim"), 1);
  Exec("DELETE FROM create_claim");
}

}  // namespace
