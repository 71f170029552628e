// The API-interface catalogue over the real MariaDB and Redis: rows, the per-id cache and the
// batch read that trusts it, filters and pages, and the editable guard of deletes and group moves.
#include "pkg/infra/application/api_interface_repo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "framework/database/database.h"
#include "pkg/entity/error_code.h"
#include "tests/pkg/infra/application/repo_fixture.h"
#include "tests/support/redis/gated_cache.h"

namespace {

using velk::Error;
using velk::entity::ApiInterface;
using velk::entity::ApiInterfaceFilter;
using velk::entity::Paging;
using velk::entity::UpdateApiInterfaceDTO;
namespace code = velk::entity;

// Builds an editable GET interface in group "0" unless told otherwise, so that a test spells out
// only what it varies. The comment comes from a.Name after the move, so the name "ab" gives
// "c-ab".
ApiInterface Api(std::string id, std::string name, std::string path = "/api/v2/foo", std::string method = "GET",
                 std::string group = "0", bool editable = true) {
  ApiInterface a;
  a.Id = std::move(id);
  a.Name = std::move(name);
  a.ApiPath = std::move(path);
  a.ApiMethod = std::move(method);
  a.Comment = "c-" + a.Name;
  a.GroupId = std::move(group);
  a.Editable = editable;
  a.CreateByUserId = 7;
  a.CreateByUserName = "admin";
  return a;
}

// Keeps the order and any repeats, which the batch and paging checks depend on.
std::vector<std::string> Ids(const std::vector<ApiInterface>& v) {
  std::vector<std::string> out;
  for (const auto& a : v) out.push_back(a.Id);
  return out;
}

class ApiInterfaceRepo : public velk::test::application::RepoTest {
 protected:
  void Create(const ApiInterface& a) { ASSERT_TRUE(repo_->CreateApiInterface(ctx_, &a)) << a.Id; }
  // Rows whose create_at is set apart by `seconds` from a fixed day.
  void CreateAt(const ApiInterface& a, int seconds) {
    // Create has just cleared the id's key, so changing the row with SQL afterwards leaves no
    // cached copy with the former time.
    Create(a);
    Exec("UPDATE api_interface SET create_at = DATE_ADD('2024-03-05 10:00:00', INTERVAL " + std::to_string(seconds) +
         " SECOND) WHERE id = '" + a.Id + "'");
  }
};

TEST_F(ApiInterfaceRepo, CreateStoresEveryColumnAndReadsFindItByIdNameAndPathWithMethod) {
  // Planted before the row exists, so that the create has a key to clear.
  CacheText("apiInterface:id:a1", "stale");
  Create(Api("a1", "ab", "/api/v2/foo", "GET", "g1", true));
  EXPECT_FALSE(Cached("apiInterface:id:a1")) << "a create clears the id's key";

  auto byId = repo_->GetApiInterfaceById(ctx_, "a1");
  ASSERT_TRUE(byId) << byId.error().Text();
  EXPECT_EQ(byId->Name, "ab");
  EXPECT_EQ(byId->ApiPath, "/api/v2/foo");
  EXPECT_EQ(byId->ApiMethod, "GET");
  EXPECT_EQ(byId->Comment, "c-ab");
  EXPECT_EQ(byId->GroupId, "g1");
  EXPECT_TRUE(byId->Editable);
  EXPECT_EQ(byId->CreateByUserId, 7);
  EXPECT_EQ(byId->CreateByUserName, "admin");
  // Accepts either Z or a numeric offset, so the check does not depend on the server's zone.
  // Fractions of a second would not match.
  const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))");
  EXPECT_TRUE(std::regex_match(byId->CreateTime, rfc3339)) << byId->CreateTime;
  EXPECT_TRUE(std::regex_match(byId->UpdateTime, rfc3339)) << byId->UpdateTime;

  auto cached = Cached("apiInterface:id:a1");
  ASSERT_TRUE(cached) << "a read by id caches the entity";
  // The entity is kept as a JSON string inside the cache entry, so its quotes appear escaped in
  // the raw text. The backslashes in this literal are searched for as they stand.
  EXPECT_NE(cached->find(R"(\"name\":\"ab\")"), std::string::npos) << *cached;

  auto byName = repo_->GetApiInterfaceByName(ctx_, "ab");
  ASSERT_TRUE(byName);
  EXPECT_EQ(byName->Id, "a1");
  auto byPath = repo_->GetApiInterface(ctx_, "/api/v2/foo", "GET");
  ASSERT_TRUE(byPath);
  EXPECT_EQ(byPath->Id, "a1");
}

TEST_F(ApiInterfaceRepo, ReadsThatFindNothingAnswer300084AndCacheNothing) {
  Create(Api("a1", "ab"));
  struct Case {
    const char* what;
    velk::Result<ApiInterface> got;
  };
  // The name "abc" begins with the stored "ab" but is not equal to it, so names are compared
  // whole. The path does exist, but with GET only, which shows that path and method must match
  // together.
  Case cases[] = {
      {"missing id", repo_->GetApiInterfaceById(ctx_, "nope")},
      {"empty id", repo_->GetApiInterfaceById(ctx_, "")},
      {"another name", repo_->GetApiInterfaceByName(ctx_, "abc")},
      {"path with another method", repo_->GetApiInterface(ctx_, "/api/v2/foo", "POST")},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_TRUE(c.got.error().Is(code::ApiInterfaceNotExist)) << c.what << ": " << c.got.error().Text();
  }
  // Not even a marker for the missing id is left behind.
  EXPECT_FALSE(Cached("apiInterface:id:nope"));
}

TEST_F(ApiInterfaceRepo, NullColumnsReadAsEmptyValues) {
  // Written with SQL so that the columns are truly NULL, not empty text or zero. A read has to
  // turn each of them into the member's empty value instead of failing on it.
  Exec("INSERT INTO api_interface (id, name, api_path, api_method, `comment`, group_id, editable, create_by_user_id, "
       "create_by_user_name, create_at, update_at) VALUES ('n1', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
       "NULL)");
  auto got = repo_->GetApiInterfaceById(ctx_, "n1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Name, "");
  EXPECT_EQ(got->GroupId, "");
  EXPECT_FALSE(got->Editable);
  EXPECT_EQ(got->CreateByUserId, 0);
  EXPECT_EQ(got->CreateTime, "");
}

TEST_F(ApiInterfaceRepo, CreateFailuresCarryNoProgramCode) {
  // A null pointer comes back as an error and is not followed.
  auto nil = repo_->CreateApiInterface(ctx_, nullptr);
  ASSERT_FALSE(nil);
  EXPECT_EQ(nil.error().Text(), "incorrect ApiInterface: Nil");

  Create(Api("a1", "ab"));
  ApiInterface same_id = Api("a1", "other");
  auto again = repo_->CreateApiInterface(ctx_, &same_id);
  ASSERT_FALSE(again);
  // rfind with position 0 can only match at the very start, so a result of 0 means the text has
  // this prefix. What follows is the database's own wording and is left open.
  EXPECT_EQ(again.error().Text().rfind("create api_interface \"a1\" failed: ", 0), 0u) << again.error().Text();
  // AsOrDefault falls back to the code it is given when the error has none of its own. The 300000
  // seen here is that fallback; a failure marked as a database error would show 300001.
  EXPECT_EQ(velk::AsOrDefault(again.error(), code::ServerInternalError).Code(), 300000);
}

TEST_F(ApiInterfaceRepo, BatchReadTrustsTheCacheAndReadsOnlyTheMisses) {
  // Creating a row clears its key, so all four ids start uncached and the lines below set up each
  // key's state by hand.
  for (const char* id : {"a", "b", "c", "d"}) Create(Api(id, std::string("n-") + id, std::string("/p/") + id));
  // "b" cached (its JSON), "c" marked missing although its row exists, "d" holds unreadable text.
  ASSERT_TRUE(repo_->GetApiInterfaceById(ctx_, "b"));
  // The row and the cached copy now differ in name, so the answer for "b" tells where it came
  // from.
  Exec("UPDATE api_interface SET name = 'changed' WHERE id = 'b'");
  CacheText("apiInterface:id:c", "NULL");
  CacheText("apiInterface:id:d", "{not json");

  // Five ids give three entities. "b" is answered from its key; "a" has no key and "d" an
  // unreadable one, so both are read from the table. "c" is left out because its marker is
  // believed although the row exists, and "zz" has neither key nor row.
  auto got = repo_->BatchGetApiInterfaceById(ctx_, {"a", "b", "c", "d", "zz"});
  ASSERT_TRUE(got) << got.error().Text();
  // Cached first, in the order given; then the rows read; ids found nowhere left out.
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].Id, "b");
  EXPECT_EQ((*got)[0].Name, "n-b") << "the cached copy is answered, not the row";
  // The order among the rows read from the table is not fixed, so these two are sorted before the
  // comparison.
  std::vector<std::string> rest{(*got)[1].Id, (*got)[2].Id};
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"a", "d"}));
  EXPECT_FALSE(Cached("apiInterface:id:d")) << "unreadable text is cleared";
  EXPECT_FALSE(Cached("apiInterface:id:a")) << "rows read by a batch are not cached";

  // Cached ids are answered position by position, so "b" comes twice. The misses are looked up as
  // a set of ids, where a repeated "a" still matches its one row: four ids, three entities.
  auto twice = repo_->BatchGetApiInterfaceById(ctx_, {"b", "b", "a", "a"});
  ASSERT_TRUE(twice);
  EXPECT_EQ(Ids(*twice), (std::vector<std::string>{"b", "b", "a"})) << "a cached id twice, a read one once";

  // Nothing asked for is an empty answer here, whereas the batch read of groups refuses an empty
  // list.
  auto none = repo_->BatchGetApiInterfaceById(ctx_, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(ApiInterfaceRepo, FilterPagesAndCounts) {
  // The ids follow the creation times, one second apart, so a page by creation time can be read
  // off the ids.
  CreateAt(Api("1", "alpha", "/a", "GET", "g1"), 1);
  CreateAt(Api("2", "beta", "/b", "GET", "g2"), 2);
  CreateAt(Api("3", "alphabet", "/c", "GET", "g1"), 3);
  CreateAt(Api("4", "gamma_x", "/d", "GET", "0"), 4);
  CreateAt(Api("5", "gammaZx", "/e", "GET", "g2"), 5);

  // The two parts of a filter must both hold: "a" in the name and group g2 leave beta and gammaZx.
  // In "a_x" the underscore matches any one character, so both gamma_x and gammaZx are found.
  ApiInterfaceFilter alpha{std::string("alpha"), {}};
  ApiInterfaceFilter groups{std::nullopt, {"g1", "g2"}};
  ApiInterfaceFilter both{std::string("a"), {"g2"}};
  ApiInterfaceFilter underscore{std::string("a_x"), {}};
  ApiInterfaceFilter empty{std::nullopt, {}};
  // The first number is the offset and the second the limit. {1, 2} skips row 1 and takes 2 and 3;
  // {3, 0} has no limit, so its offset of 3 is ignored and all five rows come back.
  Paging second_page{1, 2}, unlimited{3, 0};
  struct Case {
    const char* what;
    const ApiInterfaceFilter* filter;
    const Paging* paging;
    std::vector<std::string> want;  // sorted unless paged
    int64_t total;
  };
  const Case cases[] = {
      {"no filter, no paging", nullptr, nullptr, {"1", "2", "3", "4", "5"}, 5},
      {"empty filter", &empty, nullptr, {"1", "2", "3", "4", "5"}, 5},
      {"fuzzy name", &alpha, nullptr, {"1", "3"}, 2},
      {"group list", &groups, nullptr, {"1", "2", "3", "5"}, 4},
      {"group and name", &both, nullptr, {"2", "5"}, 2},
      {"'_' is a wildcard", &underscore, nullptr, {"4", "5"}, 2},
      {"second page by creation time", nullptr, &second_page, {"2", "3"}, 5},
      {"limit 0 reads all whatever the offset", nullptr, &unlimited, {"1", "2", "3", "4", "5"}, 5},
  };
  for (const auto& c : cases) {
    auto got = repo_->ListApiInterfaceByFilter(ctx_, c.filter, c.paging);
    ASSERT_TRUE(got) << c.what << ": " << got.error().Text();
    auto ids = Ids(*got);
    // Without a real page no order is promised, so the ids are sorted to match the table above.
    if (c.paging == nullptr || c.paging->Limit == 0) std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.want) << c.what;
    // The count takes no paging, which is why a page of two rows still goes with a total of 5.
    auto n = repo_->CountApiInterfaceByFilter(ctx_, c.filter);
    ASSERT_TRUE(n) << c.what;
    EXPECT_EQ(*n, c.total) << c.what;
  }
}

TEST_F(ApiInterfaceRepo, PagesOfRowsCreatedInOneSecondNeitherRepeatNorSkip) {
  // All nine rows get the same create_at, so the time alone cannot order them. The pages only fit
  // together if every query breaks the tie in the same way.
  for (int i = 0; i < 9; ++i)
    CreateAt(Api("s" + std::to_string(i), "n" + std::to_string(i), "/s/" + std::to_string(i)), 0);
  std::vector<std::string> seen;
  // Offsets 0, 2, 4, 6 and 8 give pages of 2, 2, 2, 2 and 1 rows, nine in all. A row served twice
  // would appear twice in seen, and a skipped one would be absent.
  for (uint64_t offset = 0; offset < 9; offset += 2) {
    Paging p{offset, 2};
    auto got = repo_->ListApiInterfaceByFilter(ctx_, nullptr, &p);
    ASSERT_TRUE(got);
    for (auto& id : Ids(*got)) seen.push_back(id);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8"}));
}

TEST_F(ApiInterfaceRepo, ApplicationListsSkipGoneInterfacesWhileTheCountKeepsTheirGrants) {
  CreateAt(Api("1", "one", "/1"), 1);
  CreateAt(Api("2", "two", "/2"), 2);
  CreateAt(Api("3", "three", "/3"), 3);
  // Three grants belong to "app", one of them for an interface that has no row. The fourth belongs
  // to another application and must show up in neither its list nor its count.
  Exec("INSERT INTO api_interface_application_relation (id, application_id, api_interface_id) VALUES "
       "('app1', 'app', '1'), ('app3', 'app', '3'), ('appgone', 'app', 'gone'), ('other2', 'other', '2')");
  auto all = repo_->ListApiInterfaceByApplicationId(ctx_, "app", Paging{0, 0});
  ASSERT_TRUE(all);
  auto ids = Ids(*all);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "3"}));
  // Offset 1 and limit 1 over the interfaces 1 and 3 give 3. The grant without an interface takes
  // up no place in the page.
  auto page = repo_->ListApiInterfaceByApplicationId(ctx_, "app", Paging{1, 1});
  ASSERT_TRUE(page);
  EXPECT_EQ(Ids(*page), (std::vector<std::string>{"3"}));
  auto n = repo_->CountApiInterfaceByApplicationId(ctx_, "app");
  ASSERT_TRUE(n);
  // The count is taken over the grants, so it says 3 where the list holds 2. Callers must not
  // expect the two to agree.
  EXPECT_EQ(*n, 3);
  auto none = repo_->CountApiInterfaceByApplicationId(ctx_, "nobody");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
}

TEST_F(ApiInterfaceRepo, UpdateWritesOnlyWhatDiffersPatchesTheEntityAndClearsTheKey) {
  // The row is made non-editable on purpose: deletes and group moves pass such rows by, but an
  // update does not.
  Create(Api("a1", "ab", "/p", "GET", "0", false));
  auto row = repo_->GetApiInterfaceById(ctx_, "a1");
  ASSERT_TRUE(row);
  ASSERT_TRUE(Cached("apiInterface:id:a1"));

  // Both members are set, yet to the values the row already has, so no column is left to write.
  UpdateApiInterfaceDTO same;
  same.Id = "a1";
  same.Name = "ab";
  same.ApiMethod = "GET";
  ASSERT_TRUE(repo_->UpdateApiInterface(ctx_, *row, same));
  EXPECT_TRUE(Cached("apiInterface:id:a1")) << "nothing to write: the key stays";

  // An empty comment is a change like any other, from "c-ab" to "". ApiPath is not set at all,
  // which is why the path stays "/p".
  UpdateApiInterfaceDTO dto;
  dto.Id = "a1";
  dto.Name = "renamed";
  dto.Comment = "";
  dto.GroupId = "g9";
  dto.Editable = true;
  ASSERT_TRUE(repo_->UpdateApiInterface(ctx_, *row, dto));
  EXPECT_FALSE(Cached("apiInterface:id:a1"));
  EXPECT_EQ(row->Name, "renamed");
  EXPECT_EQ(row->Comment, "");
  EXPECT_EQ(row->GroupId, "g9");
  EXPECT_TRUE(row->Editable);
  EXPECT_EQ(row->ApiPath, "/p");

  auto now = repo_->GetApiInterfaceById(ctx_, "a1");
  ASSERT_TRUE(now);
  EXPECT_EQ(now->Name, "renamed") << "a system row is changed too";
  EXPECT_EQ(now->Comment, "");
  EXPECT_EQ(now->GroupId, "g9");
  EXPECT_TRUE(now->Editable);

  // The name differs from the one in ghost, so there is something to write, but no row has this
  // id.
  UpdateApiInterfaceDTO missing;
  missing.Id = "nope";
  missing.Name = "x";
  ApiInterface ghost = Api("nope", "old");
  EXPECT_TRUE(repo_->UpdateApiInterface(ctx_, ghost, missing)) << "no row changed is logged, not failed";
}

TEST_F(ApiInterfaceRepo, GroupMovesAndDeletesTouchEditableRowsOnly) {
  Create(Api("e1", "e1", "/e1", "GET", "0", true));
  Create(Api("s1", "s1", "/s1", "GET", "0", false));
  // Fills the key of s1, so that the check after the delete sees a key that was removed and not
  // one that never existed.
  ASSERT_TRUE(repo_->GetApiInterfaceById(ctx_, "s1"));

  // Both ids are asked to move, but only e1 is editable: one row ends up in g1 and s1 stays in
  // "0".
  ASSERT_TRUE(repo_->UpdateApiInterfaceByGroupId(ctx_, "g1", {"e1", "s1"}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM api_interface WHERE group_id = 'g1'"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM api_interface WHERE id = 's1' AND group_id = '0'"), 1);
  EXPECT_TRUE(repo_->UpdateApiInterfaceByGroupId(ctx_, "g2", {"s1"})) << "nothing movable is no failure";

  // The one row left is s1. The call succeeds although it removed only part of what was asked.
  ASSERT_TRUE(repo_->DeleteApiInterface(ctx_, {"e1", "s1"}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM api_interface"), 1);
  EXPECT_FALSE(Cached("apiInterface:id:s1")) << "every key is cleared, kept rows too";
  EXPECT_TRUE(repo_->DeleteApiInterface(ctx_, {"s1"})) << "only system rows: nothing deleted, no failure";

  // An empty list is a bad request for both calls, unlike a list whose rows all turn out to be
  // protected.
  for (auto st : {repo_->DeleteApiInterface(ctx_, {}), repo_->UpdateApiInterfaceByGroupId(ctx_, "g1", {})}) {
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(code::BadRequestParameter));
  }
}

TEST_F(ApiInterfaceRepo, ACopyOnATransactionWritesInsideItWhileItsCacheWorkIsImmediate) {
  Create(Api("a1", "ab"));
  ASSERT_TRUE(repo_->GetApiInterfaceById(ctx_, "a1"));
  auto begun = db_->Begin();
  ASSERT_TRUE(begun);
  // Held as a shared pointer because both the test, which ends the transaction, and the repository
  // copy, which writes through it, need it.
  std::shared_ptr<velk::framework::database::Tx> tx = std::move(*begun);
  auto inside = repo_->UseTransaction(tx);
  auto row = inside->GetApiInterfaceById(ctx_, "a1");
  ASSERT_TRUE(row);
  UpdateApiInterfaceDTO dto;
  dto.Id = "a1";
  dto.Name = "inside";
  // The row changes only inside the transaction, but the key is cleared at once, as the next check
  // sees before the transaction ends. After a rollback that costs no more than another read of the
  // unchanged row.
  ASSERT_TRUE(inside->UpdateApiInterface(ctx_, *row, dto));
  EXPECT_FALSE(Cached("apiInterface:id:a1"));
  ASSERT_TRUE(tx->Rollback());
  auto after = repo_->GetApiInterfaceByName(ctx_, "ab");
  ASSERT_TRUE(after) << "the rolled-back change is gone";
}

// A read by id that read the row before an update and fills the cache only after the update has
// answered (held at the gate) must not leave the former row for the batch read: not when the
// release after the update is cut, and not when the update runs in a transaction (the key stays
// fenced until the commit).
TEST_F(ApiInterfaceRepo, AFillFromARowReadBeforeAnUpdateNeverOutlivesIt) {
  enum Case { kReleased, kReleaseCut, kInTransaction };
  for (Case c : {kReleased, kReleaseCut, kInTransaction}) {
    SCOPED_TRACE(c);
    Exec("DELETE FROM api_interface");
    // Each round gets a new gate, so releases cut in one round are not still cut in the next.
    auto gated = std::make_shared<velk::testsupport::redis::GatedCache>(cache_);
    auto repo = velk::infra::NewApiInterfaceRepo(db_, gated);
    const ApiInterface first = Api("a1", "v850");
    ASSERT_TRUE(repo->CreateApiInterface(ctx_, &first));
    if (c == kReleaseCut) gated->SendReleasesTo(velk::testsupport::redis::DeadCache());

    // The reader takes v850 from the row and is then held before its fill. Waiting for that point
    // places the update after the read and before the fill, whatever the threads' timing.
    gated->Close();
    std::thread reader([&] { EXPECT_EQ(repo->GetApiInterfaceById(ctx_, "a1")->Name, "v850"); });
    ASSERT_TRUE(gated->WaitForFill());
    std::shared_ptr<velk::framework::database::Tx> tx;
    // Without a transaction the writer is the repository itself; with one it is a copy bound to
    // tx. The reader uses repo in every round and so stays outside the transaction.
    auto writer = repo;
    if (c == kInTransaction) {
      auto begun = db_->Begin();
      ASSERT_TRUE(begun);
      tx = std::move(*begun);
      writer = repo->UseTransaction(tx);
    }
    // Built by hand to equal the stored row, so the name is all that differs and no further read
    // has to pass the closed gate.
    ApiInterface row = Api("a1", "v850");
    UpdateApiInterfaceDTO dto;
    dto.Id = "a1";
    dto.Name = "v851";
    auto st = writer->UpdateApiInterface(ctx_, row, dto);
    // The order of opening the gate and committing matters. In the transaction round both reads
    // attempt their fills before the commit, while the key must still be fenced. In the other
    // rounds the update has already answered when the held fill goes through.
    if (c == kInTransaction) {
      // A read between the statement and the commit sees the former row and must not cache it.
      std::thread again([&] { EXPECT_EQ(repo->GetApiInterfaceById(ctx_, "a1")->Name, "v850"); });
      gated->Open();
      again.join();
      reader.join();
      ASSERT_TRUE(tx->Commit());
    } else {
      gated->Open();
      reader.join();
    }
    ASSERT_TRUE(st) << st.error().Text();
    // The batch read believes whatever the key holds and fills nothing itself, so a v850 left by a
    // late fill would show up here.
    auto batch = repo->BatchGetApiInterfaceById(ctx_, {"a1"});
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->size(), 1u);
    EXPECT_EQ((*batch)[0].Name, "v851");
    // What a cut release owed is paid by the cache, so the next round starts unfenced.
    ASSERT_TRUE(velk::testsupport::redis::Eventually([&] { return cache_->Owed() == 0; }, std::chrono::seconds(10)));
  }
}

// The cache never fails a write: creates, updates, deletes and group moves whose fences cannot reach
// Redis change their rows and succeed, and the invalidation they owe, once paid, leaves no cached
// row older than the write.
TEST_F(ApiInterfaceRepo, WritesThatCannotReachTheCacheChangeTheirRowsAndOweTheInvalidation) {
  Create(Api("a1", "ab"));
  Create(Api("a3", "ef", "/third"));
  auto gated = std::make_shared<velk::testsupport::redis::GatedCache>(cache_);
  auto repo = velk::infra::NewApiInterfaceRepo(db_, gated);
  // Looks an id up through the batch read of repo_, which takes the key if it may be trusted and
  // the row otherwise, and never fills the key, so looking changes nothing. An id not found gives
  // a blank entity, whose name or group then fails the comparison.
  auto cached = [&](const std::string& id) {
    auto b = repo_->BatchGetApiInterfaceById(ctx_, {id});
    return b && !b->empty() ? (*b)[0] : ApiInterface{};
  };
  // Both keys must hold the former rows before the fences are cut, or there would be no outdated
  // copy for the writes to get rid of.
  ASSERT_TRUE(repo->GetApiInterfaceById(ctx_, "a1"));
  ASSERT_TRUE(repo->GetApiInterfaceById(ctx_, "a3"));
  ASSERT_TRUE(Cached("apiInterface:id:a1") && Cached("apiInterface:id:a3"));
  gated->SendFencesTo(velk::testsupport::redis::DeadCache());
  ApiInterface row = Api("a1", "ab");
  UpdateApiInterfaceDTO dto;
  dto.Id = "a1";
  dto.Name = "x";
  ApiInterface other = Api("a2", "cd", "/other");
  // The three writes run while this array is being built, in the order listed, since braces are
  // evaluated from left to right. Each status is kept, so one failure does not hide the others.
  const struct {
    const char* what;
    velk::Status st;
  } writes[] = {
      {"update", repo->UpdateApiInterface(ctx_, row, dto)},
      {"group move", repo->UpdateApiInterfaceByGroupId(ctx_, "g9", {"a3"})},
      {"create", repo->CreateApiInterface(ctx_, &other)},
  };
  for (const auto& w : writes) EXPECT_TRUE(w.st) << w.what << ": " << w.st.error().Text();
  // The rows are checked with SQL, so these three results do not depend on the state of the cache.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM api_interface WHERE id = 'a1' AND name = 'x'"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM api_interface WHERE id = 'a3' AND group_id = 'g9'"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM api_interface WHERE id = 'a2'"), 1);
  EXPECT_EQ(cached("a1").Name, "x") << "a key owed is read from the table";
  EXPECT_EQ(cached("a3").GroupId, "g9");
  // Payment happens in the background, so the test waits up to ten seconds for it. Only after that
  // does a missing key say anything about the debt.
  ASSERT_TRUE(velk::testsupport::redis::Eventually([&] { return cache_->Owed() == 0; }, std::chrono::seconds(10)));
  EXPECT_FALSE(Cached("apiInterface:id:a1")) << "the debt paid removed the former row";
  EXPECT_FALSE(Cached("apiInterface:id:a3"));
  // With the key gone this name can only come from the row.
  EXPECT_EQ(cached("a1").Name, "x");

  // The fences of this repository are still cut, so the delete also owes its invalidation and has
  // to succeed without it.
  auto del = repo->DeleteApiInterface(ctx_, {"a1"});
  ASSERT_TRUE(del) << del.error().Text();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM api_interface WHERE id = 'a1'"), 0);
  ASSERT_TRUE(velk::testsupport::redis::Eventually([&] { return cache_->Owed() == 0; }, std::chrono::seconds(10)));
  // A copy of a1 that survived the delete would be believed by this read and returned, so an empty
  // result covers both the key and the row.
  auto batch = repo_->BatchGetApiInterfaceById(ctx_, {"a1"});
  ASSERT_TRUE(batch);
  EXPECT_TRUE(batch->empty());
}

TEST_F(ApiInterfaceRepo, FailedStatementsCarry300001ExceptCounts) {
  Create(Api("a1", "ab"));
  // While the table is renamed every statement on it fails. a1 has been created but not read, so
  // no key can answer for it. The checks wait until the table is back, so a failing one cannot
  // leave it missing for other tests.
  Exec("DROP TABLE IF EXISTS api_interface_saved; RENAME TABLE api_interface TO api_interface_saved");
  auto byId = repo_->GetApiInterfaceById(ctx_, "a1");
  auto list = repo_->ListApiInterfaceByFilter(ctx_, nullptr, nullptr);
  auto batch = repo_->BatchGetApiInterfaceById(ctx_, {"a1"});
  auto del = repo_->DeleteApiInterface(ctx_, {"a1"});
  auto count = repo_->CountApiInterfaceByFilter(ctx_, nullptr);
  UpdateApiInterfaceDTO dto;
  dto.Id = "a1";
  dto.Name = "x";
  ApiInterface row = Api("a1", "ab");
  auto upd = repo_->UpdateApiInterface(ctx_, row, dto);
  Exec("RENAME TABLE api_interface_saved TO api_interface");

  // These five carry the database code themselves, so the fallback 300000 passed to AsOrDefault
  // must not appear.
  for (const Error& e : {byId.error(), list.error(), batch.error(), del.error(), upd.error()})
    EXPECT_EQ(velk::AsOrDefault(e, code::ServerInternalError).Code(), 300001) << e.Text();
  EXPECT_EQ(upd.error().Text().rfind("update apiInterface \"a1\" failed: ", 0), 0u) << upd.error().Text();
  EXPECT_EQ(row.Name, "x") << "the entity keeps its patch when the statement fails";
  ASSERT_FALSE(count);
  // The failed count has no code of its own, so here the fallback is what shows.
  EXPECT_EQ(velk::AsOrDefault(count.error(), code::ServerInternalError).Code(), 300000) << count.error().Text();
  EXPECT_EQ(count.error().Text().rfind("count apiInterface by filter failed, err:", 0), 0u);
}

TEST_F(ApiInterfaceRepo, GroupBatchReadRefusesNothingToReadAndTrustsTheCache) {
  // The row of g2 is named "two" while the key planted below says "cached-two", so the name
  // reveals the source of the answer.
  Exec("INSERT INTO api_interface_group (id, name, create_by_user_id, create_by_user_name, `comment`, editable) VALUES "
       "('g1', 'one', 1, 'admin', '', 1), ('g2', 'two', 1, 'admin', '', 0), ('g3', 'three', 1, 'admin', '', 1)");
  auto empty = repo_->BatchGetApiInterfaceGroup(ctx_, {});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().Is(code::BadRequestParameter));

  // A cached group as a writer leaves it, the lists callers fill written as null.
  CacheText("apiInterfaceGroup:id:g2",
            R"({"id":"g2","name":"cached-two","comment":"","editable":false,"create_by_user_id":1,)"
            R"("create_by_user_name":"admin","create_time":"","update_time":"","api_interfaces":null,)"
            R"("api_interfacecount":0})");
  CacheText("apiInterfaceGroup:id:g3", "NULL");
  // Four ids give two groups, the cached one first. g2 is read from its key, null list included,
  // and g1 from the table. g3 is left out because its marker is believed although the row exists,
  // and "0" has no row.
  auto got = repo_->BatchGetApiInterfaceGroup(ctx_, {"g1", "g2", "g3", "0"});
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].Name, "cached-two");
  EXPECT_EQ((*got)[1].Id, "g1");
  EXPECT_EQ((*got)[1].Name, "one");
  EXPECT_TRUE((*got)[1].Editable);
}

}  // namespace
