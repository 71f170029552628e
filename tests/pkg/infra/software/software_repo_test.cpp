// The software index over the real MariaDB, and the service that refuses every operation.
#include "pkg/infra/software/software_repo.h"

#include <gtest/gtest.h>

#include "framework/database/rows.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/software/software_management_service.h"
#include "tests/support/mysql/fixture.h"

namespace {

using velk::entity::SoftwareIndex;

// Empties the index table before each test, so the exact counts in the tests depend on that test's
// own inserts.
class SoftwareRepo : public velk::test::mysql::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    Exec("DELETE FROM software_app_index");
    repo_ = velk::infra::NewSoftwareRepo(db_, nullptr);
  }
  int64_t Count(const std::string& name) {
    // Starts at -1 because a failed EXPECT_TRUE does not leave the function: a failed scan then
    // returns a number that can't pass for an empty table.
    int64_t n = -1;
    auto row = db_->QueryRowxContext(ctx_, "SELECT COUNT(*) FROM software_app_index WHERE app_name = ?", {name});
    EXPECT_TRUE(row.Scan({&n}));
    return n;
  }
  std::shared_ptr<velk::repository::SoftwareManagementRepository> repo_;
};

TEST_F(SoftwareRepo, CreateTwiceThenDeleteByNameRemovesEveryVersion) {
  SoftwareIndex a{"editor", "1.0"}, b{"editor", "2.0"}, other{"viewer", "1.0"};
  ASSERT_TRUE(repo_->CreateSoftwareIndex(ctx_, &a));
  // The same name and version goes in twice without an error, so the pair is not unique: 1.0, 1.0
  // and 2.0 make the count of 3 below.
  ASSERT_TRUE(repo_->CreateSoftwareIndex(ctx_, &a));
  ASSERT_TRUE(repo_->CreateSoftwareIndex(ctx_, &b));
  ASSERT_TRUE(repo_->CreateSoftwareIndex(ctx_, &other));
  EXPECT_EQ(Count("editor"), 3);
  ASSERT_TRUE(repo_->DeleteSoftwareIndex(ctx_, "editor"));
  EXPECT_EQ(Count("editor"), 0);
  EXPECT_EQ(Count("viewer"), 1);
  EXPECT_TRUE(repo_->DeleteSoftwareIndex(ctx_, "editor")) << "deleting a name without entries succeeds";
}

TEST_F(SoftwareRepo, BatchDeleteBindsEveryNameAndLeavesOthers) {
  // The second name would close a quoted literal if it were pasted into the statement text; as a
  // bound value it is stored and matched like any other name.
  for (const char* n : {"a", "b'); DROP TABLE software_app_index; --", "c", "d"}) {
    SoftwareIndex s{n, "1"};
    ASSERT_TRUE(repo_->CreateSoftwareIndex(ctx_, &s));
  }
  ASSERT_TRUE(repo_->BatchDeleteSoftwareIndex(ctx_, {"a", "b'); DROP TABLE software_app_index; --", "c"}));
  EXPECT_EQ(Count("a") + Count("c"), 0);
  EXPECT_EQ(Count("b'); DROP TABLE software_app_index; --"), 0);
  EXPECT_EQ(Count("d"), 1);
}

TEST_F(SoftwareRepo, RefusalsBeforeAnyStatement) {
  auto nil = repo_->CreateSoftwareIndex(ctx_, nullptr);
  ASSERT_FALSE(nil);
  EXPECT_EQ(nil.error().Text(), "incorrect softwareIndex: Nil");
  auto empty = repo_->DeleteSoftwareIndex(ctx_, "");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().Is(velk::entity::BadRequestParameter));
  // An empty list is refused, whereas a name that merely has no entries is deleted with success.
  auto none = repo_->BatchDeleteSoftwareIndex(ctx_, {});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(velk::entity::BadRequestParameter));
  auto later = repo_->QueryAllSoftwareIndex(ctx_);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().Text(), "implement me");
}

TEST_F(SoftwareRepo, AFailedInsertNamesTheApplication) {
  // A copy left by an interrupted run would make the RENAME fail, as the target name must be free.
  Exec("DROP TABLE IF EXISTS software_app_index_saved");
  Exec("RENAME TABLE software_app_index TO software_app_index_saved");
  SoftwareIndex a{"editor", "1.0"};
  auto r = repo_->CreateSoftwareIndex(ctx_, &a);
  // The table gets its name back before the first ASSERT, since a failed ASSERT leaves the test at
  // once and later tests would miss the table.
  Exec("RENAME TABLE software_app_index_saved TO software_app_index");
  ASSERT_FALSE(r);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the database's own message open.
  EXPECT_EQ(r.error().Text().rfind("create softwareIndex name:\"editor\" failed: ", 0), 0u) << r.error().Text();
  auto d = repo_->DeleteSoftwareIndex(ctx_, "x");
  ASSERT_TRUE(d);
}

TEST(SoftwareService, EveryOperationIsUnimplementedAndTouchesNothing) {
  // All three dependencies are null, so the operations must answer without needing one.
  auto s = velk::service::NewSoftwareManagementService(nullptr, nullptr, nullptr);
  velk::Context ctx;
  const velk::Status results[] = {s->CreateSoftwareIndex(ctx, {"a", "1"}), s->DeleteSoftwareIndex(ctx, "a"),
                                  s->BatchDeleteSoftwareIndex(ctx, {"a"}), s->UpdateSoftwareIndex(ctx, {})};
  for (const auto& r : results) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "unimplemented");
  }
  auto list = s->ListTerminalSoftwareRecordByFilter(ctx, {}, {});
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().Is(velk::service::ErrUnimplemented()));
}

}  // namespace
