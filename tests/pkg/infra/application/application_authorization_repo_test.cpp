// Registered applications' rows: the round trip, the filter and paging SQL, the per-id cache and
// its failures.
#include "pkg/infra/application/application_authorization_repo.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/entity/error_code.h"
#include "tests/pkg/infra/application/repo_fixture.h"
#include "tests/support/record/record_test_util.h"
#include "tests/support/redis/gated_cache.h"

namespace {

using velk::entity::Application;
using velk::entity::ApplicationFilter;
using velk::entity::ExpireOption;
using velk::entity::Paging;
using velk::entity::UpdateApplicationDTO;
namespace env = velk::testsupport::redis;

// Fixture for the tests below: the repository under test runs on the db_ and cache_ of the base
// class, so a test can change the table with Exec or a cache entry with CacheText behind the
// repository's back and then see which of the two an answer came from. Cached entries are
// addressed as "applicationAuth:id:" plus the id.
class ApplicationAuthorizationRepo : public velk::test::application::RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    // Rows are removed here so that tests can reuse ids such as a1 and count the whole table. Only
    // rows go: a schema change made by a test has to be undone by that test.
    Exec("DELETE FROM application_authorization");
    apps_ = velk::infra::NewApplicationAuthorizationRepo(db_, cache_);
  }
  // Builds an application whose comment is derived from its id, so "a2" gets "c-a2" and a row
  // mixed up with another shows in the comment. CreateTime stays unset.
  Application App(std::string id, std::string name, bool never = true, std::string expire = {}) {
    Application a;
    a.Id = std::move(id);
    a.Name = std::move(name);
    // Reads a.Id, not the parameter id, which was moved from two lines above.
    a.Comment = "c-" + a.Id;
    a.AuthorizationExpireOption = ExpireOption{never, std::move(expire)};
    a.AuthorizationStatus = 1;
    a.CreateByUserId = 7;
    a.CreateByUserName = "admin";
    return a;
  }
  // Keeps the order of the list, so a caller that has no promised order must sort the result
  // before comparing.
  std::vector<std::string> Ids(const std::vector<Application>& apps) {
    std::vector<std::string> out;
    for (const auto& a : apps) out.push_back(a.Id);
    return out;
  }
  std::shared_ptr<velk::repository::ApplicationAuthorizationRepository> apps_;
};

// Used with regex_match, which must cover the whole text: a fraction of a second or a zone suffix
// would fail.
const std::regex kDateTime(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");

TEST_F(ApplicationAuthorizationRepo, CreateThenReadByIdAndByNameCachingOnlyTheIdRead) {
  ASSERT_TRUE(apps_->CreateApplication(ctx_, App("a1", "alpha")));
  ASSERT_TRUE(apps_->CreateApplication(ctx_, App("a2", "beta", false, "2030-01-02 03:04:05")));
  // Creating a row leaves the cache alone; the entry appears with the first read by id.
  EXPECT_FALSE(Cached("applicationAuth:id:a1"));

  auto a = apps_->GetApplication(ctx_, "a2");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->Name, "beta");
  EXPECT_EQ(a->Comment, "c-a2");
  ASSERT_TRUE(a->AuthorizationExpireOption);
  EXPECT_FALSE(a->AuthorizationExpireOption->NeverExpire);
  EXPECT_EQ(a->AuthorizationExpireOption->ExpireTime, "2030-01-02 03:04:05");
  EXPECT_EQ(a->AuthorizationStatus, 1);
  EXPECT_EQ(a->CreateByUserId, 7);
  EXPECT_EQ(a->CreateByUserName, "admin");
  // App gave no time, so only the shape of the text can be checked, not its value.
  EXPECT_TRUE(std::regex_match(a->CreateTime, kDateTime)) << a->CreateTime;

  auto cached = Cached("applicationAuth:id:a2");
  ASSERT_TRUE(cached);
  // The backslashes are part of the cached text: the entity is JSON held inside a JSON string, so
  // its quotes are escaped. A list that was never set is stored as null, not as [].
  EXPECT_NE(cached->find(R"(\"api_interfaces\":null)"), std::string::npos) << *cached;
  // The second read is the cached one, even after the row went.
  Exec("DELETE FROM application_authorization WHERE id='a2'");
  auto again = apps_->GetApplication(ctx_, "a2");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->CreateTime, a->CreateTime);
  EXPECT_EQ(again->AuthorizationExpireOption->ExpireTime, "2030-01-02 03:04:05");

  auto byName = apps_->GetApplicationByName(ctx_, "alpha");
  ASSERT_TRUE(byName);
  EXPECT_EQ(byName->Id, "a1");
  EXPECT_TRUE(byName->AuthorizationExpireOption->NeverExpire);
  EXPECT_FALSE(byName->CreateTime.empty());

  // "alph" is a prefix of the existing "alpha": the read by name needs the whole name, unlike the
  // list filter, which matches prefixes.
  for (auto r : {apps_->GetApplication(ctx_, "nope"), apps_->GetApplicationByName(ctx_, "alph")}) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(velk::entity::ApplicationNotExist));
  }
  // A second row under the same id is the driver's error, with no program code.
  auto dup = apps_->CreateApplication(ctx_, App("a1", "other"));
  ASSERT_FALSE(dup);
  EXPECT_FALSE(dup.error().Is(velk::entity::ApplicationAlreadyExist));
}

// Whether a row holds an id is read from the table, whatever a cached entry still says; and a unique
// key of an operator's own on the name, whatever its name, makes a second name "already exists".
TEST_F(ApplicationAuthorizationRepo, TheTableAnswersWhetherAnIdIsHeldAndAnOperatorsNameKeyRefusesAsAlreadyExists) {
  ASSERT_TRUE(apps_->CreateApplication(ctx_, App("a1", "alpha")));
  ASSERT_TRUE(apps_->GetApplication(ctx_, "a1"));  // cached now
  Exec("DELETE FROM application_authorization WHERE id = 'a1'");
  ASSERT_TRUE(apps_->GetApplication(ctx_, "a1")) << "the cached entry outlives the row";
  auto held = apps_->HasApplication(ctx_, "a1");
  ASSERT_TRUE(held) << held.error().Text();
  // The result has two layers: the outer one tells whether the query worked, the inner one is the
  // answer. Testing held alone would pass for an id that is not there.
  EXPECT_FALSE(*held);
  ASSERT_TRUE(apps_->CreateApplication(ctx_, App("a2", "beta")));
  EXPECT_TRUE(*apps_->HasApplication(ctx_, "a2"));

  // Without a unique key a name may repeat; with an operator's own it is "already exists".
  ASSERT_TRUE(apps_->CreateApplication(ctx_, App("a3", "beta")));
  // Row a3 has to go first, because MySQL refuses to add a unique key while two rows are named
  // "beta". The quote and the space in the key's name check that recognising the duplicate does
  // not depend on that name.
  Exec("DELETE FROM application_authorization WHERE id = 'a3';"
       "ALTER TABLE application_authorization ADD UNIQUE KEY `the operator's` (name)");
  // "BETA " collides with "beta" because the column's collation ignores case and trailing spaces.
  auto dup = apps_->CreateApplication(ctx_, App("a4", "BETA "));
  // Dropped before the assertions, since a failing ASSERT returns at once and would leave the key
  // on the table for later tests, where repeated names are allowed.
  Exec("ALTER TABLE application_authorization DROP KEY `the operator's`");
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().Is(velk::entity::ApplicationAlreadyExist)) << dup.error().Text();
}

TEST_F(ApplicationAuthorizationRepo, AnUndecodableCachedValueIsAMissAndTheRowIsReadAgain) {
  ASSERT_TRUE(apps_->CreateApplication(ctx_, App("a1", "alpha")));
  // Two ways to be undecodable: text that is not JSON, and valid JSON whose id is a number where
  // the entity has a string. Each round overwrites the good entry left by the one before.
  for (const char* junk : {"{not json", R"({"id":5})"}) {
    CacheText("applicationAuth:id:a1", junk);
    auto a = apps_->GetApplication(ctx_, "a1");
    ASSERT_TRUE(a) << junk << ": " << a.error().Text();
    EXPECT_EQ(a->Name, "alpha");
    auto cached = Cached("applicationAuth:id:a1");
    ASSERT_TRUE(cached);
    // The read also replaced the bad entry with the row, so the next read does not meet it again.
    EXPECT_NE(cached->find("alpha"), std::string::npos);
  }
  // A third case: the cached value is a number, not a text that could be parsed at all.
  ASSERT_TRUE(cache_->Set(ctx_, "applicationAuth:id:a1", boost::json::value(12),
                          {velk::framework::cache::WithCacheValidity(std::chrono::seconds(60))}));
  auto a = apps_->GetApplication(ctx_, "a1");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Name, "alpha");
}

TEST_F(ApplicationAuthorizationRepo, AFailedCacheStoreAfterTheReadStillAnswersTheRow) {
  ASSERT_TRUE(apps_->CreateApplication(ctx_, App("a1", "alpha")));
  auto cfg = env::SingleConfig();
  // A local port picked as free, so connecting to it should fail; the short timeouts bound the
  // wait if it does not fail at once.
  cfg.Host = "127.0.0.1:" + std::to_string(env::FreePort());
  cfg.Timeout = std::chrono::milliseconds(200);
  velk::framework::cache::Config cc;
  cc.Prefix = env::KeyPrefix();
  cc.Timeout = std::chrono::milliseconds(200);
  auto dead = velk::framework::cache::NewRedisCache(
      cc, velk::framework::redis::NewConnector(cfg, velk::framework::singleflight::NewSingleFlightFactory()));
  // Shares db_ with apps_, so the row created above is visible and only the cache differs.
  auto repo = velk::infra::NewApplicationAuthorizationRepo(db_, dead);
  auto a = repo->GetApplication(ctx_, "a1");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->Name, "alpha");
  // The cache never fails an update or a delete: both change the row, and what they could not
  // invalidate is owed.
  UpdateApplicationDTO dto;
  dto.Id = "a1";
  dto.Name = "alpha2";
  auto u = repo->UpdateApplication(ctx_, dto);
  ASSERT_TRUE(u) << u.error().Text();
  // The outer result carries an error, the inner optional is empty when no row has the id; both
  // must be checked before the entity is used.
  ASSERT_TRUE(u->has_value());
  EXPECT_EQ((*u)->Name, "alpha2");
  EXPECT_EQ(dead->Owed(), 1u);
  auto d = repo->DeleteApplication(ctx_, {"a1"});
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(Count("SELECT COUNT(1) FROM application_authorization"), 0);
}

// A read that read the row before an update and fills the cache only after the update answered
// (held at the gate) must not be served afterwards, also when the release after the update is cut.
TEST_F(ApplicationAuthorizationRepo, AFillFromARowReadBeforeAnUpdateNeverOutlivesIt) {
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "release cut" : "released");
    Exec("DELETE FROM application_authorization");
    // Without this the second round's reader would be answered "v851" from the first round's entry
    // and would never come to a fill.
    ASSERT_TRUE(cache_->Clear(ctx_, "applicationAuth:id:a1"));  // a create does not touch the cache
    auto gated = std::make_shared<env::GatedCache>(cache_);
    if (cut) gated->SendReleasesTo(env::DeadCache());
    auto repo = velk::infra::NewApplicationAuthorizationRepo(db_, gated);
    ASSERT_TRUE(repo->CreateApplication(ctx_, App("a1", "v850")));

    // The order makes the race certain: the gate closes, the reader takes "v850" from the row and
    // stops at its fill, the update writes "v851", and only then does the gate open for the stale
    // fill.
    gated->Close();
    // Needs a thread of its own, because the read cannot return while its fill is held.
    std::thread reader([&] { EXPECT_EQ(repo->GetApplication(ctx_, "a1")->Name, "v850"); });
    // Once the fill is waiting, the old row has surely been read. An update sent earlier could be
    // seen by the reader, and there would be no stale value left to test.
    ASSERT_TRUE(gated->WaitForFill());
    UpdateApplicationDTO dto;
    dto.Id = "a1";
    dto.Name = "v851";
    auto u = repo->UpdateApplication(ctx_, dto);  // its own read after the write passes the gate
    gated->Open();
    // Joined before the check of u: a failing ASSERT returns, and destroying a std::thread that is
    // still joinable ends the process.
    reader.join();
    ASSERT_TRUE(u) << u.error().Text();
    // Read twice because the first read may go to the table and fill the cache, while the second
    // may be answered by that fill.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(repo->GetApplication(ctx_, "a1")->Name, "v851") << i;
    // What a cut release owed is paid by the cache, so the next round starts unfenced.
    ASSERT_TRUE(env::Eventually([&] { return cache_->Owed() == 0; }, std::chrono::seconds(10)));
  }
}

TEST_F(ApplicationAuthorizationRepo, FilterIsAPrefixMatchAndPagingOrdersOnlyWithALimit) {
  // Inserted directly to get fixed create times and never_expire values other than 1, which App
  // cannot produce.
  Exec(
      "INSERT INTO application_authorization (id,name,never_expire,expire_at,authorization_status,create_at) VALUES "
      "('i1','abc',1,'',1,'2024-01-01 00:00:01'), ('i2','abd',2,'',0,'2024-01-01 00:00:02'),"
      "('i3','xab',0,'',1,'2024-01-01 00:00:03'), ('i4','a_c',1,'',1,'2024-01-01 00:00:04'),"
      "('i5','ab%z',1,'',1,'2024-01-01 00:00:05')");
  // An absent name or status does not filter. The ids are listed in ascending order, which is also
  // the create_at order of the rows; both the sorted comparison and the one-row page below rely on
  // that.
  struct Case {
    std::optional<std::string> name;
    std::optional<int32_t> status;
    std::vector<std::string> ids;
  };
  // "ab" finds abc, abd and ab%z but not xab, which only ends in it. "a_" finds every name of at
  // least two characters starting with a. Status 0 is a real filter value that leaves i2 alone,
  // not a sign for "unset".
  for (const auto& c : std::vector<Case>{{"ab", {}, {"i1", "i2", "i5"}},
                                         {"ab", 1, {"i1", "i5"}},
                                         {"a_", {}, {"i1", "i2", "i4", "i5"}},  // "_" keeps its pattern meaning
                                         {{}, 0, {"i2"}},
                                         {{}, {}, {"i1", "i2", "i3", "i4", "i5"}}}) {
    ApplicationFilter f{c.name, c.status};
    auto list = apps_->ListApplicationByFilter(ctx_, &f, nullptr);
    ASSERT_TRUE(list);
    auto ids = Ids(*list);
    // Without paging no order is promised, so the ids are sorted before the comparison.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.ids) << c.name.value_or("-");
    Paging page{0, 1};
    auto count = apps_->CountApplicationByFilter(ctx_, &f);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, int64_t(c.ids.size()));
    auto one = apps_->ListApplicationByFilter(ctx_, &f, &page);
    ASSERT_TRUE(one);
    EXPECT_EQ(Ids(*one), std::vector<std::string>{c.ids.front()});
  }
  // The first number is an offset in rows, not a page number: skipping one row and taking two
  // gives i2 and i3, where a second page of two would give i3 and i4.
  Paging page{1, 2};
  auto mid = apps_->ListApplicationByFilter(ctx_, nullptr, &page);
  ASSERT_TRUE(mid);
  EXPECT_EQ(Ids(*mid), (std::vector<std::string>{"i2", "i3"}));
  // Row i2 holds never_expire 2, which must not be read as true just because it is not zero.
  EXPECT_FALSE((*mid)[0].AuthorizationExpireOption->NeverExpire);  // only 1 means never
  EXPECT_EQ((*mid)[0].CreateTime, "2024-01-01 00:00:02");
  // A limit of 0 means no paging at all: the offset of 3 is ignored too, and all five rows come
  // back.
  Paging all{3, 0};
  auto every = apps_->ListApplicationByFilter(ctx_, nullptr, &all);
  ASSERT_TRUE(every);
  EXPECT_EQ(every->size(), 5u);
  ApplicationFilter none{std::string("zz"), std::nullopt};
  auto empty = apps_->ListApplicationByFilter(ctx_, &none, &page);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(ApplicationAuthorizationRepo, UpdateSetsOnlyGivenFieldsAndClearsTheCachedEntry) {
  ASSERT_TRUE(apps_->CreateApplication(ctx_, App("a1", "alpha")));
  ASSERT_TRUE(apps_->GetApplication(ctx_, "a1"));
  ASSERT_TRUE(Cached("applicationAuth:id:a1"));

  UpdateApplicationDTO dto;
  dto.Id = "a1";
  dto.AuthorizationExpireOption = ExpireOption{false, "2031-05-06 07:08:09"};
  // Zero is a given value here and must reach the row; only an absent field is left out of the
  // update.
  dto.AuthorizationStatus = 0;
  auto u = apps_->UpdateApplication(ctx_, dto);
  ASSERT_TRUE(u);
  ASSERT_TRUE(*u);
  EXPECT_EQ((*u)->Name, "alpha");
  EXPECT_EQ((*u)->Comment, "c-a1");
  EXPECT_FALSE((*u)->AuthorizationExpireOption->NeverExpire);
  EXPECT_EQ((*u)->AuthorizationExpireOption->ExpireTime, "2031-05-06 07:08:09");
  EXPECT_EQ((*u)->AuthorizationStatus, 0);

  // Nothing given: no statement, the current (cached) entity.
  Exec("UPDATE application_authorization SET name='changed-behind' WHERE id='a1'");
  UpdateApplicationDTO nothing;
  nothing.Id = "a1";
  auto same = apps_->UpdateApplication(ctx_, nothing);
  ASSERT_TRUE(same);
  ASSERT_TRUE(*same);
  EXPECT_EQ((*same)->Name, "alpha");

  UpdateApplicationDTO rename;
  rename.Id = "a1";
  rename.Name = "gamma";
  // An empty comment is given, not absent, so it overwrites "c-a1".
  rename.Comment = "";
  auto r = apps_->UpdateApplication(ctx_, rename);
  ASSERT_TRUE(r);
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->Name, "gamma");
  EXPECT_EQ((*r)->Comment, "");

  // No row: no error and no entity.
  UpdateApplicationDTO ghost;
  ghost.Id = "ghost";
  ghost.Name = "x";
  auto g = apps_->UpdateApplication(ctx_, ghost);
  ASSERT_TRUE(g);
  EXPECT_FALSE(*g);
}

TEST_F(ApplicationAuthorizationRepo, DeleteRemovesTheRowsThatExistAndClearsEveryKey) {
  ASSERT_TRUE(apps_->CreateApplication(ctx_, App("a1", "alpha")));
  ASSERT_TRUE(apps_->CreateApplication(ctx_, App("a2", "beta")));
  ASSERT_TRUE(apps_->GetApplication(ctx_, "a1"));
  // An entry with no row behind it: the delete must clear the key of every id it was passed, not
  // just of those whose rows it removed.
  CacheText("applicationAuth:id:zz", "{}");
  ASSERT_TRUE(apps_->DeleteApplication(ctx_, {"a1", "zz"}));
  EXPECT_EQ(Count("SELECT COUNT(1) FROM application_authorization"), 1);
  EXPECT_FALSE(Cached("applicationAuth:id:a1"));
  EXPECT_FALSE(Cached("applicationAuth:id:zz"));
  EXPECT_TRUE(apps_->DeleteApplication(ctx_, {"none"}));

  // An empty id list is refused with an error, while an unknown id above is accepted; the row of
  // a2 must survive the refused call.
  auto empty = apps_->DeleteApplication(ctx_, {});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().Is(velk::entity::ServerInternalDatabaseOperatorFailed));
  EXPECT_EQ(Count("SELECT COUNT(1) FROM application_authorization"), 1);
}

// Asia/Shanghai's offset in year 1 is its local mean time (+08:05:43): a missing create_at must not
// pick it up, while a stored one still reads back as the wall-clock time it holds.
TEST_F(ApplicationAuthorizationRepo, ANullCreateTimeIsTheZeroTimeTextInAnyZone) {
  // Set before the reads, so that turning create_at into text happens under this zone. With the
  // year 1 offset added, the missing time would read "0001-01-01 08:05:43".
  velk::testing::ScopedZone zone("Asia/Shanghai");
  Exec(
      "INSERT INTO application_authorization (id,name,never_expire,expire_at,authorization_status,create_at) VALUES "
      "('n1','nul',1,'',1,NULL), ('n2','set',1,'',1,'2024-01-01 00:00:02')");
  const std::string zero = "0001-01-01 00:00:00";
  auto fresh = apps_->GetApplication(ctx_, "n1");
  ASSERT_TRUE(fresh) << fresh.error().Text();
  EXPECT_EQ(fresh->CreateTime, zero);
  // The first read filled the cache, so this one checks that the zero time also survives being
  // stored and decoded.
  auto cached = apps_->GetApplication(ctx_, "n1");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->CreateTime, zero);
  auto set = apps_->GetApplication(ctx_, "n2");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->CreateTime, "2024-01-01 00:00:02");
  // The list is a query of its own and must treat a NULL time in the same way as the read by id.
  auto list = apps_->ListApplicationByFilter(ctx_, nullptr, nullptr);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  for (const auto& a : *list) EXPECT_EQ(a.CreateTime, a.Id == "n1" ? zero : "2024-01-01 00:00:02") << a.Id;
}

}  // namespace
