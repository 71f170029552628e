// Interface groups over the real MariaDB and Redis: the per-id cache that a single read trusts,
// name lookups, filters and pages, and the guard that keeps system groups (editable 0) unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>

#include "framework/cache/cache.h"
#include "pkg/entity/error_code.h"
#include "tests/pkg/infra/application/repo_fixture.h"
#include "tests/support/redis/gated_cache.h"

namespace {

using velk::entity::ApiInterfaceGroup;
using velk::entity::ApiInterfaceGroupFilter;
using velk::entity::Paging;
using velk::entity::UpdateApiInterfaceGroupDTO;
namespace code = velk::entity;

// Builds a group with a fixed creator. The comment is made from g.Name, after the argument has
// been moved into it, so Group("g1", "ab") carries "c-ab"; the update test repeats that text to
// send an unchanged comment.
ApiInterfaceGroup Group(std::string id, std::string name, bool editable = true) {
  ApiInterfaceGroup g;
  g.Id = std::move(id);
  g.Name = std::move(name);
  g.Comment = "c-" + g.Name;
  g.Editable = editable;
  g.CreateByUserId = 7;
  g.CreateByUserName = "admin";
  return g;
}

// Keeps the order of the rows, so a page can be compared as a sequence and not just as a set.
std::vector<std::string> Ids(const std::vector<ApiInterfaceGroup>& v) {
  std::vector<std::string> out;
  for (const auto& g : v) out.push_back(g.Id);
  return out;
}

// Adds two helpers to the shared fixture. NameInDb reads the row with plain SQL, past the
// repository and its cache, so a test can tell what is stored from what a read answers.
class ApiInterfaceGroupRepo : public velk::test::application::RepoTest {
 protected:
  // A failed ASSERT returns from this helper only; the calling test is marked failed but goes on.
  void Create(const ApiInterfaceGroup& g) { ASSERT_TRUE(repo_->CreateApiInterfaceGroup(ctx_, &g)) << g.Id; }
  std::string NameInDb(const std::string& id) {
    std::string name;
    EXPECT_TRUE(db_->QueryRowxContext(ctx_, "SELECT name FROM api_interface_group WHERE id = ?", {id}).Scan({&name}));
    return name;
  }
};

TEST_F(ApiInterfaceGroupRepo, ReadByIdIsCachedWhileReadByNameAlwaysAsksTheDatabase) {
  // The text is planted before the row exists, so the create has something to clear and the check
  // below cannot pass on a key that was never set.
  CacheText("apiInterfaceGroup:id:g1", "stale");
  Create(Group("g1", "ab"));
  EXPECT_FALSE(Cached("apiInterfaceGroup:id:g1")) << "a create clears the id's key";

  auto first = repo_->GetApiInterfaceGroup(ctx_, "g1");
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->Name, "ab");
  EXPECT_EQ(first->Comment, "c-ab");
  EXPECT_TRUE(first->Editable);
  EXPECT_EQ(first->CreateByUserId, 7);
  EXPECT_EQ(first->CreateByUserName, "admin");
  EXPECT_FALSE(first->CreateTime.empty());
  ASSERT_TRUE(Cached("apiInterfaceGroup:id:g1"));

  // Changing the row with SQL leaves the cache untold. From here the table says "changed" and the
  // key says "ab", so the name in an answer shows which of the two it came from.
  Exec("UPDATE api_interface_group SET name = 'changed' WHERE id = 'g1'");
  auto second = repo_->GetApiInterfaceGroup(ctx_, "g1");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Name, "ab") << "the second read is the cached copy";
  EXPECT_EQ(second->CreateTime, first->CreateTime);
  auto byName = repo_->GetApiInterfaceGroupByName(ctx_, "changed");
  ASSERT_TRUE(byName) << byName.error().Text();
  EXPECT_EQ(byName->Id, "g1");

  CacheText("apiInterfaceGroup:id:g1", "NULL");
  auto behindMarker = repo_->GetApiInterfaceGroup(ctx_, "g1");
  ASSERT_TRUE(behindMarker) << "the missing-id marker falls through to the database";
  EXPECT_EQ(behindMarker->Name, "changed");

  // The empty id gets the same error as an unknown one. "chang" is only a part of the stored name
  // "changed", so the lookup by name is exact, unlike the list filter.
  for (auto missing : {repo_->GetApiInterfaceGroup(ctx_, "nope"), repo_->GetApiInterfaceGroup(ctx_, ""),
                       repo_->GetApiInterfaceGroupByName(ctx_, "chang")}) {
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().Is(code::ApiInterfaceGroupNotExist)) << missing.error().Text();
  }
  EXPECT_FALSE(Cached("apiInterfaceGroup:id:nope"));
}

// Other instances read the same key: the cached group carries its interface list as null.
TEST_F(ApiInterfaceGroupRepo, TheCachedGroupWritesItsInterfacesAsNull) {
  Create(Group("g1", "ab"));
  ASSERT_TRUE(repo_->GetApiInterfaceGroup(ctx_, "g1"));
  auto raw = Cached("apiInterfaceGroup:id:g1");
  ASSERT_TRUE(raw);
  // The key holds two layers: an entry whose value is a string, and in that string the group's own
  // JSON. DecodeEntry opens the first and the parser the second.
  auto entry = velk::framework::cache::DecodeEntry(*raw);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->value.is_string());
  auto doc = boost::json::parse(std::string_view(entry->value.get_string()));
  ASSERT_TRUE(doc.is_object());
  const auto& o = doc.get_object();
  ASSERT_TRUE(o.contains("api_interfaces")) << doc;
  EXPECT_TRUE(o.at("api_interfaces").is_null()) << doc;
  EXPECT_EQ(o.at("api_interfacecount"), 0) << doc;
  EXPECT_EQ(o.at("name"), "ab") << doc;
  // The null must be readable as well as written: this read finds the key filled and has to turn
  // the null into an empty list without an error.
  auto cached = repo_->GetApiInterfaceGroup(ctx_, "g1");
  ASSERT_TRUE(cached) << cached.error().Text();
  EXPECT_EQ(cached->Name, "ab");
  EXPECT_TRUE(cached->ApiInterfaces.empty());
}

TEST_F(ApiInterfaceGroupRepo, FilterIsASubstringMatchThePageIsOrderedAndTheCountIgnoresIt) {
  Create(Group("g1", "ab"));
  Create(Group("g2", "xaby"));
  Create(Group("g3", "a_b"));
  Create(Group("g4", "zz"));
  // Rows created in quick succession could share a create_at. Spacing them from 10:00:01 for g1 to
  // 10:00:04 for g4 gives the page one definite order.
  for (int i = 1; i <= 4; ++i)
    Exec("UPDATE api_interface_group SET create_at = DATE_ADD('2024-03-05 10:00:00', INTERVAL " + std::to_string(i) +
         " SECOND) WHERE id = 'g" + std::to_string(i) + "'");
  // For a real page, ids is in creation order; otherwise it is sorted. The total counts what the
  // filter matches, before any paging.
  struct Case {
    std::optional<std::string> name;
    std::optional<Paging> paging;
    std::vector<std::string> ids;
    int64_t total;
  };
  // Paging{1, 2} skips one row and takes two, so g1 to g4 give g2 and g3 while the total stays 4.
  // In "_b" the underscore stands for one character of any kind, so "ab", "xaby" and "a_b" match
  // and "zz" does not; plain "ab" misses "a_b". A limit of 0 reads every row.
  const Case cases[] = {
      {std::nullopt, std::nullopt, {"g1", "g2", "g3", "g4"}, 4},
      {"ab", std::nullopt, {"g1", "g2"}, 2},
      {"_b", std::nullopt, {"g1", "g2", "g3"}, 3},  // "_" is a wildcard
      {std::nullopt, Paging{1, 2}, {"g2", "g3"}, 4},
      {std::nullopt, Paging{0, 0}, {"g1", "g2", "g3", "g4"}, 4},
  };
  for (const auto& c : cases) {
    ApiInterfaceGroupFilter f;
    f.NameFilterFuzzy = c.name;
    // A case without a name passes no filter at all, so the null pointer is covered here rather
    // than a filter with nothing set.
    const ApiInterfaceGroupFilter* fp = c.name ? &f : nullptr;
    auto page = repo_->ListApiInterfaceGroupByFilter(ctx_, fp, c.paging ? &*c.paging : nullptr);
    ASSERT_TRUE(page) << page.error().Text();
    auto got = Ids(*page);
    // Only a real page has an order to check; the other results are sorted first and compared as
    // sets.
    if (!c.paging || c.paging->Limit == 0) std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.ids) << c.name.value_or("-");
    auto total = repo_->CountApiInterfaceGroupByFilter(ctx_, fp);
    ASSERT_TRUE(total);
    EXPECT_EQ(*total, c.total) << c.name.value_or("-");
  }
}

// A group read that read the row before an update and fills only after the update answered must
// not be served to later reads, also when the release after the update is cut; an update or delete
// whose fence cannot reach Redis changes its row all the same and owes the invalidation.
TEST_F(ApiInterfaceGroupRepo, AFillFromARowReadBeforeAnUpdateNeverOutlivesIt) {
  namespace env = velk::testsupport::redis;
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "release cut" : "released");
    // The second round creates g1 again, and a create with an id already taken fails.
    Exec("DELETE FROM api_interface_group");
    // This repository shares the table and the cache with repo_, but its cache calls pass through
    // the gate, where they can be held back or sent elsewhere.
    auto gated = std::make_shared<env::GatedCache>(cache_);
    auto repo = velk::infra::NewApiInterfaceRepo(db_, gated);
    const ApiInterfaceGroup first = Group("g1", "v850");
    ASSERT_TRUE(repo->CreateApiInterfaceGroup(ctx_, &first));
    if (cut) gated->SendReleasesTo(env::DeadCache());

    // With the gate closed the reader gets v850 from the row and then stops before its fill.
    // WaitForFill returns once it has come that far, which puts the update between the read and
    // the fill without relying on timing.
    gated->Close();
    std::thread reader([&] { EXPECT_EQ(repo->GetApiInterfaceGroup(ctx_, "g1")->Name, "v850"); });
    ASSERT_TRUE(gated->WaitForFill());
    ApiInterfaceGroup current = first;
    UpdateApiInterfaceGroupDTO dto;
    dto.Id = "g1";
    dto.Name = "v851";
    auto st = repo->UpdateApiInterfaceGroup(ctx_, current, dto);
    // The reader can only finish once the gate is open, and it is joined before st is checked,
    // because leaving the scope with a joinable std::thread ends the process.
    gated->Open();
    reader.join();
    ASSERT_TRUE(st) << st.error().Text();
    // The first read would show a late fill of v850; the second would show a wrong copy that the
    // first one left in the key.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(repo->GetApiInterfaceGroup(ctx_, "g1")->Name, "v851") << i;
    // What a cut release owed is paid by the cache, so the next round starts unfenced.
    ASSERT_TRUE(env::Eventually([&] { return cache_->Owed() == 0; }, std::chrono::seconds(10)));
  }

  auto gated = std::make_shared<env::GatedCache>(cache_);
  // Now the fences are cut and not the releases, so the update below cannot mark the key before it
  // changes the row.
  gated->SendFencesTo(env::DeadCache());
  auto repo = velk::infra::NewApiInterfaceRepo(db_, gated);
  ApiInterfaceGroup current = *repo_->GetApiInterfaceGroup(ctx_, "g1");
  UpdateApiInterfaceGroupDTO dto;
  dto.Id = "g1";
  dto.Name = "v852";
  auto updated = repo->UpdateApiInterfaceGroup(ctx_, current, dto);
  ASSERT_TRUE(updated) << updated.error().Text();
  EXPECT_EQ(NameInDb("g1"), "v852");
  EXPECT_EQ(repo_->GetApiInterfaceGroup(ctx_, "g1")->Name, "v852") << "a key owed is read from the table";
  // Once nothing is owed, reads may trust the key again, so the same name has to hold after the
  // wait as well.
  ASSERT_TRUE(env::Eventually([&] { return cache_->Owed() == 0; }, std::chrono::seconds(10)));
  EXPECT_EQ(repo_->GetApiInterfaceGroup(ctx_, "g1")->Name, "v852");
  auto deleted = repo->DeleteApiInterfaceGroup(ctx_, {"g1"});
  ASSERT_TRUE(deleted) << deleted.error().Text();
  ASSERT_TRUE(env::Eventually([&] { return cache_->Owed() == 0; }, std::chrono::seconds(10)));
  EXPECT_FALSE(repo_->GetApiInterfaceGroup(ctx_, "g1")) << "no cached copy outlives the delete";
}

TEST_F(ApiInterfaceGroupRepo, UpdateWritesWhatDiffersAndNeverChangesASystemGroup) {
  Create(Group("g1", "ab"));
  Create(Group("s1", "sys", false));
  ASSERT_TRUE(repo_->GetApiInterfaceGroup(ctx_, "g1"));  // caches it

  auto g = repo_->GetApiInterfaceGroup(ctx_, "g1");
  UpdateApiInterfaceGroupDTO dto;
  dto.Id = "g1";
  dto.Name = "renamed";
  dto.Comment = "c-ab";  // unchanged: not written
  ASSERT_TRUE(repo_->UpdateApiInterfaceGroup(ctx_, *g, dto));
  EXPECT_EQ(g->Name, "renamed");
  EXPECT_EQ(NameInDb("g1"), "renamed");
  EXPECT_FALSE(Cached("apiInterfaceGroup:id:g1")) << "an update clears the key";

  auto s = repo_->GetApiInterfaceGroup(ctx_, "s1");
  ASSERT_TRUE(s);
  // The dto still carries the comment "c-ab", which differs from this row's "c-sys". Both columns
  // are therefore due to be written, and only the guard on editable keeps the row as it was.
  dto.Id = "s1";
  dto.Name = "hijacked";
  EXPECT_TRUE(repo_->UpdateApiInterfaceGroup(ctx_, *s, dto)) << "no row changed is still success";
  EXPECT_EQ(s->Name, "hijacked") << "the entity is patched all the same";
  EXPECT_EQ(NameInDb("s1"), "sys");

  // Only interface ids: no statement, nothing to clear.
  auto again = repo_->GetApiInterfaceGroup(ctx_, "g1");
  ASSERT_TRUE(again);
  UpdateApiInterfaceGroupDTO ids_only;
  ids_only.Id = "g1";
  ids_only.ApiInterfaceIds = {"i1"};
  ASSERT_TRUE(repo_->UpdateApiInterfaceGroup(ctx_, *again, ids_only));
  // The read just above filled the key again after the rename had cleared it, so finding it here
  // means this update left it alone.
  EXPECT_TRUE(Cached("apiInterfaceGroup:id:g1"));
}

TEST_F(ApiInterfaceGroupRepo, DeleteRemovesEditableGroupsOnlyAndLeavesTheirInterfacesPointingAtThem) {
  Create(Group("g1", "ab"));
  Create(Group("s1", "sys", false));
  // The interface belongs to the group about to be deleted. It shows that the delete neither
  // cascades to it nor resets its group_id.
  Exec("INSERT INTO api_interface (id, name, group_id, editable) VALUES ('i1', 'i1', 'g1', 1)");
  ASSERT_TRUE(repo_->GetApiInterfaceGroup(ctx_, "g1"));
  // Three ids with three outcomes: g1 is removed, s1 is kept because it is not editable, and
  // "nope" matches no row. One row is left.
  ASSERT_TRUE(repo_->DeleteApiInterfaceGroup(ctx_, {"g1", "s1", "nope"}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM api_interface_group"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM api_interface_group WHERE id = 's1'"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM api_interface WHERE group_id = 'g1'"), 1);
  EXPECT_FALSE(Cached("apiInterfaceGroup:id:g1"));
  EXPECT_TRUE(repo_->DeleteApiInterfaceGroup(ctx_, {"s1"})) << "nothing deleted is no failure";

  // An empty list is a bad request, whereas a list that matches nothing deletable succeeds.
  auto empty = repo_->DeleteApiInterfaceGroup(ctx_, {});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().Is(code::BadRequestParameter));
}

TEST_F(ApiInterfaceGroupRepo, FailuresCarry300001ExceptCreateAndCount) {
  Create(Group("g1", "ab"));
  // The id is taken, so the insert fails. The error names the id but carries no database code,
  // unlike those of the reads and the delete below.
  auto other = Group("g1", "other");
  auto dup = repo_->CreateApiInterfaceGroup(ctx_, &other);
  ASSERT_FALSE(dup);
  EXPECT_FALSE(dup.error().Is(code::ServerInternalDatabaseOperatorFailed)) << dup.error().Text();
  EXPECT_NE(dup.error().Text().find("create api_interface_group \"g1\" failed"), std::string::npos)
      << dup.error().Text();

  // With the table renamed away every statement on it fails. The results are only collected here
  // and checked after the table is back, so a failed check cannot leave the later tests without
  // it. The DROP removes a copy that an aborted run may have left, which would make the rename
  // fail.
  Exec("DROP TABLE IF EXISTS grp_saved; RENAME TABLE api_interface_group TO grp_saved");
  // Nothing in this test has cached g2, so the read has to reach the table.
  auto byId = repo_->GetApiInterfaceGroup(ctx_, "g2");
  auto byName = repo_->GetApiInterfaceGroupByName(ctx_, "ab");
  auto list = repo_->ListApiInterfaceGroupByFilter(ctx_, nullptr, nullptr);
  auto del = repo_->DeleteApiInterfaceGroup(ctx_, {"g1"});
  auto count = repo_->CountApiInterfaceGroupByFilter(ctx_, nullptr);
  Exec("RENAME TABLE grp_saved TO api_interface_group");
  for (const auto& e : {byId.error(), byName.error(), list.error(), del.error()})
    EXPECT_TRUE(e.Is(code::ServerInternalDatabaseOperatorFailed)) << e.Text();
  ASSERT_FALSE(count);
  EXPECT_FALSE(count.error().Is(code::ServerInternalDatabaseOperatorFailed));
}

}  // namespace
