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

class SchemaTest : public velk::test::mysql::DatabaseTest {
 protected:
  void LoadOld() { Exec(velk::test::mysql::kOldTableDefinitions); }
  // The tables as db/schema.sql creates them today.
  void LoadCurrent() {
    std::string drop;
    for (auto t : velk::test::mysql::kOldTables) drop += "DROP TABLE IF EXISTS `" + std::string(t) + "`;";
    Exec(drop);
    std::ifstream in(std::string(VELK_SOURCE_DIR) + "/db/schema.sql");
    std::stringstream ss;
    ss << in.rdbuf();
    ASSERT_FALSE(ss.str().empty());
    Exec(ss.str());
  }
  std::vector<std::string> Missing() {
    auto m = schema::MissingSchema(ctx_, *db_, schema::RequiredSchema());
    EXPECT_TRUE(m) << m.error().Text();
    return m ? *m : std::vector<std::string>{"<read failed>"};
  }
  // The requirements on the tables the old definitions cover, as Describe() texts.
  static std::vector<std::string> OnOldTables() {
    std::vector<std::string> out;
    for (const auto& r : schema::RequiredSchema())
      if (std::ranges::find(velk::test::mysql::kOldTables, r.table) != std::end(velk::test::mysql::kOldTables))
        out.push_back(r.Describe());
    return out;
  }
  int64_t Count(const std::string& table) {
    int64_t n = -1;
    auto st = db_->QueryRowxContext(ctx_, "SELECT COUNT(*) FROM `" + table + "`").Scan({&n});
    EXPECT_TRUE(st) << st.error().Text();
    return n;
  }
  bool HasIndex(const std::string& table, const std::string& index) {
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
  LoadCurrent();
  EXPECT_THAT(Missing(), IsEmpty());
  EXPECT_TRUE(schema::CheckSchema(ctx_, *db_, schema::RequiredSchema(), "etc/velkservice.yaml"));
  auto report = schema::UpgradeSchema(ctx_, *db_, schema::RequiredSchema());
  ASSERT_TRUE(report) << report.error().Text();
  EXPECT_THAT(report->added, IsEmpty());
  EXPECT_THAT(report->failed, IsEmpty());
}

TEST_F(SchemaTest, OldTablesLackEveryRequirementOnThemAndTheCheckNamesThemWithTheCommand) {
  LoadOld();
  auto want = OnOldTables();
  EXPECT_EQ(Missing(), want);
  EXPECT_THAT(want, ::testing::Contains("column terminal_heartbeat_serial.terminal_id"));
  EXPECT_THAT(want, ::testing::Contains("unique key uk_terminal_heartbeat_single_terminal_devsn on "
                                        "terminal_heartbeat_single (terminal_id, devsn)"));
  EXPECT_THAT(want, ::testing::Contains("unique key uk_terminal_peripheral_vid_pid on terminal_peripheral (vid, pid)"));
  EXPECT_THAT(want, ::testing::Contains("unique key uk_terminal_peripheral_group_name on terminal_peripheral_group (name)"));
  EXPECT_THAT(want, ::testing::Contains("unique key uk_terminal_peripherals_group_relations_pair on "
                                        "terminal_peripherals_group_relations (peripheral_id, group_id)"));

  auto st = schema::CheckSchema(ctx_, *db_, schema::RequiredSchema(), "/etc/velk/velkservice.yaml");
  ASSERT_FALSE(st);
  const std::string text = st.error().Text();
  for (const auto& w : want) EXPECT_THAT(text, HasSubstr(w));
  EXPECT_THAT(text, HasSubstr("add them with: velkserver -f /etc/velk/velkservice.yaml -upgrade-schema"));
}

TEST_F(SchemaTest, UpgradeAddsWhatIsMissingKeepsTheRowsAndIsIdempotent) {
  LoadOld();
  Exec("INSERT INTO terminal_heartbeat_serial (id, devsn, heartbeat_at) VALUES ('s1', 'sn1', 5), ('s2', 'sn2', 6);"
       "INSERT INTO terminal_heartbeat_single (terminal_id, devsn, heartbeat_at) VALUES ('t1', 'sn1', 5), ('t1', 'sn2', 6);"
       "INSERT INTO terminal_peripheral (id, pid, vid) VALUES ('p1', '1', '2'), ('p2', '2', '1');"
       "INSERT INTO terminal_peripheral_group (id, name) VALUES ('g1', 'a'), ('g2', 'b');"
       "INSERT INTO terminal_peripherals_group_relations (id, peripheral_id, group_id) VALUES ('r1', 'p1', 'g1')");
  auto report = schema::UpgradeSchema(ctx_, *db_, schema::RequiredSchema());
  ASSERT_TRUE(report) << report.error().Text();
  EXPECT_THAT(report->failed, IsEmpty());
  std::vector<std::string> added_want;
  for (const auto& w : OnOldTables()) added_want.push_back("added " + w);
  EXPECT_EQ(report->added, added_want);
  EXPECT_THAT(Missing(), IsEmpty());

  // The rows are all there; the new column reads its default; the superseded plain indexes are gone.
  EXPECT_EQ(Count("terminal_heartbeat_serial"), 2);
  EXPECT_EQ(Count("terminal_heartbeat_single"), 2);
  EXPECT_EQ(Count("terminal_peripheral"), 2);
  EXPECT_EQ(Count("terminal_peripheral_group"), 2);
  EXPECT_EQ(Count("terminal_peripherals_group_relations"), 1);
  std::string terminal_id = "?";
  ASSERT_TRUE(db_->QueryRowxContext(ctx_, "SELECT terminal_id FROM terminal_heartbeat_serial WHERE id = 's1'").Scan({&terminal_id}));
  EXPECT_EQ(terminal_id, "");
  EXPECT_FALSE(HasIndex("terminal_peripheral", "idx_terminal_peripheral_vid_pid"));
  EXPECT_TRUE(HasIndex("terminal_peripheral", "uk_terminal_peripheral_vid_pid"));
  // The keys now hold: a second row for one terminal and serial is refused.
  EXPECT_FALSE(db_->ExecContext(ctx_, "INSERT INTO terminal_heartbeat_single (terminal_id, devsn) VALUES ('t1', 'sn1')"));

  auto again = schema::UpgradeSchema(ctx_, *db_, schema::RequiredSchema());
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_THAT(again->added, IsEmpty());
  EXPECT_THAT(again->failed, IsEmpty());
}

TEST_F(SchemaTest, DuplicatesBlockOnlyTheirKeyAreNamedAndLeftAlone) {
  LoadOld();
  // "A" and "a " are one name to the column's case- and pad-insensitive collation, as to the key.
  Exec("INSERT INTO terminal_peripheral_group (id, name) VALUES ('g1', 'a'), ('g2', 'A'), ('g3', 'a '), ('g4', 'b'),"
       " ('g5', 'c'), ('g6', 'c');"
       "INSERT INTO terminal_peripheral (id, pid, vid) VALUES ('p1', '1', '2'), ('p2', '1', '2')");
  auto report = schema::UpgradeSchema(ctx_, *db_, schema::RequiredSchema());
  ASSERT_TRUE(report) << report.error().Text();
  ASSERT_EQ(report->failed.size(), 2u) << ::testing::PrintToString(report->failed);
  EXPECT_THAT(report->failed[0], HasSubstr("cannot add unique key uk_terminal_peripheral_vid_pid on terminal_peripheral "
                                           "(vid, pid): 1 values held by more than one row (2 rows in all), e.g. "
                                           "(vid=\"2\", pid=\"1\") in 2 rows"));
  EXPECT_THAT(report->failed[1], HasSubstr("cannot add unique key uk_terminal_peripheral_group_name on "
                                           "terminal_peripheral_group (name): 2 values held by more than one row "
                                           "(5 rows in all), e.g. (name="));
  EXPECT_THAT(report->failed[1], HasSubstr(" in 3 rows; (name=\"c\") in 2 rows"));
  EXPECT_THAT(report->failed[1], HasSubstr("run the upgrade again"));
  // Everything else was added; the duplicate rows and the old indexes are untouched.
  EXPECT_THAT(report->added, ::testing::Contains("added column terminal_heartbeat_serial.terminal_id"));
  EXPECT_EQ(Count("terminal_peripheral_group"), 6);
  EXPECT_EQ(Count("terminal_peripheral"), 2);
  EXPECT_TRUE(HasIndex("terminal_peripheral_group", "idx_terminal_peripheral_group_name"));
  EXPECT_EQ(Missing(), (std::vector<std::string>{
                           "unique key uk_terminal_peripheral_vid_pid on terminal_peripheral (vid, pid)",
                           "unique key uk_terminal_peripheral_group_name on terminal_peripheral_group (name)"}));

  // Once the operator settles the duplicates, running it again adds the rest.
  Exec("DELETE FROM terminal_peripheral_group WHERE id IN ('g2', 'g3', 'g6'); DELETE FROM terminal_peripheral WHERE id = 'p2'");
  auto again = schema::UpgradeSchema(ctx_, *db_, schema::RequiredSchema());
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_THAT(again->failed, IsEmpty());
  EXPECT_EQ(again->added.size(), 2u);
  EXPECT_THAT(Missing(), IsEmpty());
}

TEST_F(SchemaTest, MissingTableIsNamedAndNotCreated) {
  LoadOld();
  Exec("DROP TABLE terminal_peripheral_group");
  auto missing = Missing();
  EXPECT_THAT(missing, ::testing::Contains("table terminal_peripheral_group"));
  auto report = schema::UpgradeSchema(ctx_, *db_, schema::RequiredSchema());
  ASSERT_TRUE(report) << report.error().Text();
  EXPECT_THAT(report->failed, ::testing::ElementsAre(
                                  "cannot add unique key uk_terminal_peripheral_group_name on terminal_peripheral_group "
                                  "(name): table terminal_peripheral_group does not exist; load db/schema.sql first"));
  LoadCurrent();
}

}  // namespace
