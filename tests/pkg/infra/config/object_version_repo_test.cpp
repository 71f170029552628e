// Object versions over the real MariaDB and Redis, and the service that stamps them.
#include "pkg/infra/config/object_version_repo.h"

#include <string>
#include <thread>
#include <vector>

#include "framework/record/write.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/config/object_version_management_service.h"
#include "tests/pkg/infra/config/fixture.h"
#include "tests/support/redis/gated_cache.h"

namespace {

namespace entity = velk::entity;
using velk::framework::utils::Time;

// Runs the object version repository against a real table and a real cache, and checks both what
// it answers and what the two stores hold. Tests seed rows with plain SQL, so the cache starts
// without them, and read through the repository to fill it. Content then looks into the table and
// Cached into the cache, past the repository. SetUp returns the table to its seeded global rows
// and clears the cache keys the tests use, so a test that caches a new id needs its key cleared
// there too. The last test puts the service on the same repository.
class ObjectVersionRepoTest : public velk::test::config::StoreTest {
 protected:
  void SetUp() override {
    // Must come first, since it creates the cache_ that the clearing below and the repository use.
    StoreTest::SetUp();
    // The kept rows are part of the schema and the tests count on them: Rows() is 8 before a test
    // inserts anything.
    Exec("DELETE FROM object_version WHERE id NOT LIKE '%:3:global_terminal'");
    // Undoes the stamps an earlier test left on the kept rows, whose content is expected to start
    // empty.
    Exec("UPDATE object_version SET version_content = ''");
    for (const char* id : {"0:0:sn-1", "0:0:sn-2", "0:0:sn-3", "0:0:a:b"}) ClearCached(Key(id));
    // An entry left by an earlier test could otherwise answer a read with content that the UPDATE
    // above has emptied.
    for (int t = 1; t <= 8; ++t) ClearCached(Key(std::to_string(t) + ":3:global_terminal"));
    repo_ = velk::infra::NewObjectVersionRepo(db_, cache_);
  }
  // Leaves out the process prefix, which cache_ adds itself; a call through raw_ has to add it, as
  // the TTL check does.
  static std::string Key(const std::string& id) { return "objectVersion:id:" + id; }
  // Writes past the repository, so the cache knows nothing of the row. The object id is the id
  // from its fifth character on, so ids need a four-character prefix: 0:0:sn-1 gives sn-1 and
  // 0:0:a:b gives a:b.
  void Insert(const std::string& id, const std::string& content) {
    ASSERT_TRUE(db_->ExecContext(ctx_,
                                 "INSERT INTO object_version (id, version_type, object_type, object_id, "
                                 "version_content) VALUES (?, 0, 0, ?, ?)",
                                 {id, id.substr(4), content}));
  }
  // The content in the table; nullopt without a row.
  std::optional<std::string> Content(const std::string& id) {
    std::string c;
    if (!db_->QueryRowxContext(ctx_, "SELECT version_content FROM object_version WHERE id = ?", {id}).Scan({&c}))
      return std::nullopt;
    return c;
  }
  int64_t Rows() {
    // COUNT(*) cannot give -1, so a failed scan does not pass for an empty table.
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRowxContext(ctx_, "SELECT COUNT(*) FROM object_version").Scan({&n}));
    return n;
  }
  static entity::ObjectVersion Terminal(const std::string& sn, const std::string& content) {
    entity::ObjectVersion v;
    v.VersionType = static_cast<entity::VersionType>(0);
    v.ObjectType = entity::ObjectType::Terminal;
    v.ObjectId = sn;
    // The id comes from the fields set above, so this must follow them: sn-1 gives 0:0:sn-1.
    v.Id = v.GenerateId();
    v.VersionContent = content;
    v.CreateAt = Time::FromUnix(1700000000);
    v.UpdateAt = Time::FromUnix(1700000100);
    return v;
  }
  std::shared_ptr<velk::repository::ObjectVersionRepository> repo_;
};

// An update never creates a row, so a setter can only stamp a version whose row the schema already
// holds under the id the entity generates.
TEST_F(ObjectVersionRepoTest, TheSchemaHoldsTheEightGlobalVersionsTheSettersStamp) {
  const entity::ObjectVersion defaults[] = {
      entity::NewDefaultGlobalTerminalHardwareThresholdConfigVersion(),
      entity::NewDefaultGlobalTerminalProcessMonitorConfigVersion(),
      entity::NewDefaultGlobalTerminalProcessProtectConfigVersion(),
      entity::NewDefaultGlobalTerminalFileMonitorConfigVersion(),
      entity::NewDefaultGlobalTerminalFileProtectConfigVersion(),
      entity::NewDefaultGlobalTerminalFlushIntervalConfigVersion(),
      entity::NewDefaultGlobalTerminalNTPServerConfigVersion(),
      entity::NewDefaultGlobalTerminalAutoVncConfigVersion(),
  };
  EXPECT_EQ(Rows(), 8);
  for (const auto& d : defaults) {
    auto v = repo_->GetVersionById(ctx_, d.Id);
    ASSERT_TRUE(v) << d.Id;
    EXPECT_EQ(v->VersionType, d.VersionType) << d.Id;
    EXPECT_EQ(v->ObjectType, entity::ObjectType::GlobalTerminal);
    EXPECT_EQ(v->ObjectId, "global_terminal");
    EXPECT_EQ(v->VersionContent, "");
    ASSERT_TRUE(repo_->UpdateVersionById(ctx_, d.Id, "1700000000")) << d.Id;
    EXPECT_EQ(Content(d.Id), "1700000000");
  }
}

TEST_F(ObjectVersionRepoTest, ACreatedVersionIsCachedAsItsJsonForAnHour) {
  auto v = Terminal("sn-1", "v1");
  ASSERT_TRUE(repo_->CreateVersion(ctx_, v));
  EXPECT_EQ(Content("0:0:sn-1"), "v1");
  EXPECT_EQ(Cached(Key("0:0:sn-1")), velk::framework::record::ToJson(v));
  auto ttl = raw_->Do(ctx_, {"TTL", velk::testsupport::redis::Key(Key("0:0:sn-1"))});
  ASSERT_TRUE(ttl);
  // Allows up to 99 seconds between the create and this call. A key without expiry answers -1 and
  // a missing key -2, so both fail here.
  EXPECT_GT(ttl->Integer(), 3500);
  EXPECT_LE(ttl->Integer(), 3600);

  // With the row gone behind the repository's back, a read that still succeeds can only come from
  // the cache.
  Exec("DELETE FROM object_version WHERE id = '0:0:sn-1'");
  auto got = repo_->GetVersionById(ctx_, "0:0:sn-1");
  ASSERT_TRUE(got) << "served from the cache";
  EXPECT_EQ(got->VersionContent, "v1");
  EXPECT_EQ(got->CreateAt.Unix(), 1700000000);
}

TEST_F(ObjectVersionRepoTest, UnknownIdsFailWith300001AndAreNeverCreated) {
  auto got = repo_->GetVersionById(ctx_, "0:0:nobody");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(entity::ServerInternalDatabaseOperatorFailed));
  auto st = repo_->UpdateVersionById(ctx_, "0:0:nobody", "v");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(entity::ServerInternalDatabaseOperatorFailed));
  // The failed update has inserted nothing, so the count is still that of the schema.
  EXPECT_EQ(Rows(), 8);
  EXPECT_TRUE(repo_->DeleteVersionById(ctx_, "0:0:nobody")) << "deleting an unknown id succeeds";
}

TEST_F(ObjectVersionRepoTest, AnUpdateReplacesTheContentAlsoOfACachedVersion) {
  Insert("0:0:sn-2", "old");
  // Caches the old content, which the read after the update would return if the update left the
  // entry alone.
  ASSERT_TRUE(repo_->GetVersionById(ctx_, "0:0:sn-2"));
  ASSERT_TRUE(Cached(Key("0:0:sn-2")));
  ASSERT_TRUE(repo_->UpdateVersionById(ctx_, "0:0:sn-2", "new"));
  EXPECT_EQ(Content("0:0:sn-2"), "new");
  EXPECT_EQ(repo_->GetVersionById(ctx_, "0:0:sn-2")->VersionContent, "new");
  // MariaDB by default counts only rows whose values change as affected, so writing the same
  // content can report 0 rows. That must not be taken for an unknown id.
  ASSERT_TRUE(repo_->UpdateVersionById(ctx_, "0:0:sn-2", "new")) << "an unchanged content is no failure";
}

// A read that read the row before a stamp and fills only after the stamp answered (held at the
// gate) must not put the former content back; a stamp that cannot invalidate the cache changes
// nothing.
TEST_F(ObjectVersionRepoTest, AFillFromARowReadBeforeAStampNeverOutlivesIt) {
  namespace env = velk::testsupport::redis;
  Insert("0:0:sn-2", "v850");
  auto gated = std::make_shared<env::GatedCache>(cache_);
  auto repo = velk::infra::NewObjectVersionRepo(db_, gated);
  gated->Close();
  std::thread reader([&] { EXPECT_EQ(repo->GetVersionById(ctx_, "0:0:sn-2")->VersionContent, "v850"); });
  // Returns once the reader holds v850 and waits to fill. A stamp made earlier could let the
  // reader see the new row, and the race would not be tested.
  ASSERT_TRUE(gated->WaitForFill());
  auto st = repo->UpdateVersionById(ctx_, "0:0:sn-2", "v851");  // its own fill passes the gate
  gated->Open();
  reader.join();
  // Checked only after the join, because a failed ASSERT leaves the test and destroying a joinable
  // std::thread ends the process.
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(repo->GetVersionById(ctx_, "0:0:sn-2")->VersionContent, "v851");

  // Only the fences go to the unreachable cache, so the refusal below comes from the invalidation
  // and not from the table.
  gated->SendFencesTo(env::DeadCache());
  auto refused = repo->UpdateVersionById(ctx_, "0:0:sn-2", "v852");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(entity::ServerInternalError)) << refused.error().Text();
  // Had the row changed to v852 while the cache could not be told, readers could go on getting
  // v851 from it.
  EXPECT_EQ(Content("0:0:sn-2"), "v851");
  EXPECT_EQ(repo_->GetVersionById(ctx_, "0:0:sn-2")->VersionContent, "v851");
}

TEST_F(ObjectVersionRepoTest, AStampOfARowThatIsGoneFailsEvenWhileItsCopyIsCached) {
  Insert("0:0:sn-3", "old");
  // Leaves a cached copy that must not stand in for the row when the stamp decides whether the id
  // exists.
  ASSERT_TRUE(repo_->GetVersionById(ctx_, "0:0:sn-3"));
  Exec("DELETE FROM object_version WHERE id = '0:0:sn-3'");
  auto st = repo_->UpdateVersionById(ctx_, "0:0:sn-3", "new");
  ASSERT_FALSE(st) << "the stamp changed no row";
  EXPECT_TRUE(st.error().Is(entity::ServerInternalDatabaseOperatorFailed));
  EXPECT_FALSE(Content("0:0:sn-3"));
}

TEST_F(ObjectVersionRepoTest, BatchReadsGiveCachedVersionsFirstAndLeaveUnknownOnesOut) {
  Insert("0:0:sn-1", "one");
  Insert("0:0:sn-2", "two");
  ASSERT_TRUE(repo_->GetVersionById(ctx_, "0:0:sn-2"));  // cached
  auto got = repo_->BatchGetVersionById(ctx_, {"0:0:sn-1", "0:0:unknown", "0:0:sn-2"});
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  // The order follows the source and not the request: sn-2 is cached and comes first though it was
  // asked for last. Callers must match results by Id, not by position.
  EXPECT_EQ((*got)[0].Id, "0:0:sn-2");
  EXPECT_EQ((*got)[1].Id, "0:0:sn-1");
  EXPECT_EQ((*got)[1].VersionContent, "one");
  EXPECT_TRUE(Cached(Key("0:0:sn-1"))) << "a version read from the table is cached";

  auto none = repo_->BatchGetVersionById(ctx_, {"0:0:x", "0:0:y"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(ObjectVersionRepoTest, AnUndecodableCacheEntryIsClearedAndTheTableRead) {
  Insert("0:0:sn-3", "three");
  // A valid cached string but not valid JSON, so the cache read works and the decoding fails.
  PutCached(Key("0:0:sn-3"), "{broken");
  auto got = repo_->GetVersionById(ctx_, "0:0:sn-3");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->VersionContent, "three");
  auto again = Cached(Key("0:0:sn-3"));
  ASSERT_TRUE(again);
  EXPECT_NE(again->find("\"version_content\":\"three\""), std::string::npos) << *again;
}

TEST_F(ObjectVersionRepoTest, DeletesRemoveRowsAndTheirCacheEntries) {
  Insert("0:0:sn-1", "one");
  Insert("0:0:sn-2", "two");
  Insert("0:0:a:b", "colons");
  ASSERT_TRUE(repo_->GetVersionById(ctx_, "0:0:sn-1"));
  ASSERT_TRUE(repo_->GetVersionById(ctx_, "0:0:a:b"));
  // The second id is bound as one value and equals no row's id. If it became part of the
  // statement, 0:0:a:b would be gone too.
  ASSERT_TRUE(repo_->BatchDeleteVersionById(ctx_, {"0:0:sn-1", "0:0:a:b'); DELETE FROM object_version; --"}));
  EXPECT_FALSE(Content("0:0:sn-1"));
  EXPECT_FALSE(Cached(Key("0:0:sn-1")));
  EXPECT_TRUE(Content("0:0:a:b"));
  ASSERT_TRUE(repo_->BatchDeleteVersionById(ctx_, {})) << "an empty list deletes nothing";
  // The 8 seeded rows plus sn-2 and a:b; of the three inserted only sn-1 was deleted.
  EXPECT_EQ(Rows(), 10);
  ASSERT_TRUE(repo_->DeleteVersionById(ctx_, "0:0:a:b"));
  EXPECT_FALSE(Content("0:0:a:b"));
  EXPECT_FALSE(Cached(Key("0:0:a:b")));
}

TEST_F(ObjectVersionRepoTest, AFailedListReadCarries300001) {
  Exec("RENAME TABLE object_version TO object_version_saved");
  auto got = repo_->BatchGetVersionById(ctx_, {"0:0:sn-1"});
  auto del = repo_->BatchDeleteVersionById(ctx_, {"0:0:sn-1"});
  // The table gets its name back before the checks, since a failed ASSERT returns at once and
  // later tests need the table.
  Exec("RENAME TABLE object_version_saved TO object_version");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(entity::ServerInternalDatabaseOperatorFailed));
  EXPECT_NE(got.error().Text().find(" execute sql to ListObjectVersionByFilter by filter failed: "), std::string::npos);
  ASSERT_FALSE(del);
  EXPECT_TRUE(del.error().Is(entity::ServerInternalDatabaseOperatorFailed));
}

TEST_F(ObjectVersionRepoTest, TheServiceStampsInOrderAndStopsAtTheFirstUnknownVersion) {
  auto service = velk::service::NewObjectVersionManagementService(repo_);
  Insert("0:0:sn-1", "a");
  Insert("0:0:sn-3", "c");
  auto st = service->BatchUpdateVersionById(
      ctx_, {{"0:0:sn-1", "a2"}, {"0:0:sn-2", "b2"}, {"0:0:sn-3", "c2"}});
  // sn-2 has no row, so the second stamp fails. The first is not rolled back and the third is not
  // tried.
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(entity::ServerInternalDatabaseOperatorFailed));
  EXPECT_EQ(Content("0:0:sn-1"), "a2");
  EXPECT_FALSE(Content("0:0:sn-2"));
  EXPECT_EQ(Content("0:0:sn-3"), "c");
  EXPECT_TRUE(service->BatchUpdateVersionById(ctx_, {}));
  EXPECT_TRUE(service->BatchCreateVersion(ctx_, {}));
  // The 8 seeded rows plus sn-1 and sn-3: neither the failed stamp nor the empty calls added one.
  EXPECT_EQ(Rows(), 10);

  ASSERT_TRUE(service->UpdateVersionById(ctx_, {"6:3:global_terminal", "1700000123"}));
  EXPECT_EQ(service->GetVersionById(ctx_, "6:3:global_terminal")->VersionContent, "1700000123");
  EXPECT_EQ(Content("1:3:global_terminal"), "") << "only the stamped row changes";
}

}  // namespace
