// The grants of interfaces to applications as the local relation rows hold them.
#include "pkg/infra/application/application_relation_repo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "pkg/entity/error_code.h"
#include "tests/pkg/infra/application/repo_fixture.h"
#include "tests/support/redis/gated_cache.h"

namespace {

// Adds nothing to the fixture except a suite name. RepoTest puts that name and the case name into
// the Redis key prefix, as in "ApplicationRelationRepo.ReadsGrantsFromEitherSide:", so the cases
// do not see each other's cached entries.
class ApplicationRelationRepo : public velk::test::application::RepoTest {};

// Sorts a copy, so the reads are compared as sets and no case depends on the order in which rows
// come back.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(ApplicationRelationRepo, ReadsGrantsFromEitherSide) {
  // A row's id is the application id followed by the interface id, the same form the repository's
  // own inserts produce further down ('a1i1').
  Exec("INSERT INTO api_interface_application_relation (id, application_id, api_interface_id) VALUES "
       "('a1i1', 'a1', 'i1'), ('a1i2', 'a1', 'i2'), ('a2i1', 'a2', 'i1')");
  auto apps = relations_->GetApplicationByApiInterfaceId(ctx_, "i1");
  ASSERT_TRUE(apps);
  EXPECT_EQ(Sorted(*apps), (std::vector<std::string>{"a1", "a2"}));
  auto apis = relations_->GetApiInterfaceByApplicationId(ctx_, "a1");
  ASSERT_TRUE(apis);
  EXPECT_EQ(Sorted(*apis), (std::vector<std::string>{"i1", "i2"}));
  // An interface nobody was granted and an empty application id both answer a successful empty
  // list, not an error.
  for (auto none : {relations_->GetApplicationByApiInterfaceId(ctx_, "i9"),
                    relations_->GetApiInterfaceByApplicationId(ctx_, "")}) {
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
  }
}

TEST_F(ApplicationRelationRepo, AFailedQueryIs300001) {
  // With the table renamed away the queries themselves fail. An existing rel_saved would make the
  // RENAME fail, hence the DROP before it.
  Exec("DROP TABLE IF EXISTS rel_saved; RENAME TABLE api_interface_application_relation TO rel_saved");
  auto apps = relations_->GetApplicationByApiInterfaceId(ctx_, "i1");
  auto apis = relations_->GetApiInterfaceByApplicationId(ctx_, "a1");
  // The table returns before any ASSERT, because a fatal assertion leaves the test body at once
  // and the next SetUp deletes from this table.
  Exec("RENAME TABLE rel_saved TO api_interface_application_relation");
  for (const auto& r : {apps, apis}) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(velk::entity::ServerInternalDatabaseOperatorFailed));
  }
}

}  // namespace

namespace {

class ApplicationRelationStatements : public velk::test::application::RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    // RepoTest::SetUp does not clear the role relation, so it is emptied here. A leftover 'a1r1'
    // would make the role case's first insert fail.
    Exec("DELETE FROM application_role_relation");
    // Two interfaces start in gA and one in gB. The last starts in "0", the value that stands for
    // no group, and is the only one with editable 0.
    Exec("INSERT INTO api_interface (id, name, group_id, editable) VALUES ('i1', 'i1', 'gA', 1), "
         "('i2', 'i2', 'gA', 1), ('i3', 'i3', 'gB', 1), ('i4', 'i4', '0', 0)");
  }
  // A failed query is recorded without stopping the case. The empty string then returned matches
  // none of the expected groups, so the caller's comparison fails as well.
  std::string GroupOf(const std::string& id) {
    std::string g;
    EXPECT_TRUE(db_->QueryRowxContext(ctx_, "SELECT group_id FROM api_interface WHERE id = ?", {id}).Scan({&g}));
    return g;
  }
};

TEST_F(ApplicationRelationStatements, RemovingFromAGroupUngroupsOnlyThatGroupsInterfaces) {
  // The removal has to match on both group and id: i3 is listed but sits in gB, and i2 sits in gA
  // but is not listed, so only i1 goes to "0".
  ASSERT_TRUE(relations_->BatchRemoveApiInterfaceFromGroup(ctx_, "gA", {"i1", "i3"}));
  EXPECT_EQ(GroupOf("i1"), "0");
  EXPECT_EQ(GroupOf("i2"), "gA") << "not listed";
  EXPECT_EQ(GroupOf("i3"), "gB") << "listed, but another group holds it";
  EXPECT_TRUE(relations_->BatchRemoveApiInterfaceFromGroup(ctx_, "gA", {"nope"})) << "nothing changed is success";
}

TEST_F(ApplicationRelationStatements, AddingAndUpdatingMoveTheListedInterfacesWhateverTheirGroup) {
  ASSERT_TRUE(relations_->BatchAddApiInterfaceToGroupRequest(ctx_, "gC", {"i1", "i4"}));
  EXPECT_EQ(GroupOf("i1"), "gC");
  EXPECT_EQ(GroupOf("i4"), "gC") << "the relation statements do not look at editable";
  // By now i1 is in gC and i2 still in gA. Both move to gB beside i3, and since i4 left "0" in the
  // step before, no interface is ungrouped.
  ASSERT_TRUE(relations_->UpdateGroupApiInterface(ctx_, "gB", {"i2", "i1"}));
  EXPECT_EQ(GroupOf("i1"), "gB");
  EXPECT_EQ(GroupOf("i2"), "gB");
  EXPECT_EQ(GroupOf("i3"), "gB") << "the group keeps what is not listed";
  auto ids = relations_->GetApiInterfaceByGroupId(ctx_, "gB");
  ASSERT_TRUE(ids);
  EXPECT_EQ(Sorted(*ids), (std::vector<std::string>{"i1", "i2", "i3"}));
  auto ungrouped = relations_->GetApiInterfaceByGroupId(ctx_, "0");
  ASSERT_TRUE(ungrouped);
  EXPECT_TRUE(ungrouped->empty());

  EXPECT_TRUE(relations_->BatchAddApiInterfaceToGroupRequest(ctx_, "gC", {})) << "an empty add sends nothing";
  // An empty list is treated differently by the three calls: the add succeeds, while the removal
  // and the update answer the database error and leave the groups as they were.
  for (auto st : {relations_->BatchRemoveApiInterfaceFromGroup(ctx_, "gB", {}),
                  relations_->UpdateGroupApiInterface(ctx_, "gA", {})}) {
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(velk::entity::ServerInternalDatabaseOperatorFailed)) << st.error().Text();
  }
  EXPECT_EQ(GroupOf("i1"), "gB");
}

// The cache never fails a group move: with the interfaces' fences out of reach each move changes
// the group all the same, and the cached interface it made stale is read from the table, before
// and after the invalidation it owes is paid.
TEST_F(ApplicationRelationStatements, MovesWithTheCacheOutOfReachMoveAndOweTheInvalidation) {
  namespace env = velk::testsupport::redis;
  // Only the repository under test goes through the gate. repo_ keeps using cache_ directly, so
  // the reads below show what an ordinary reader gets.
  auto gated = std::make_shared<env::GatedCache>(cache_);
  gated->SendFencesTo(env::DeadCache());
  auto relations = velk::infra::NewApplicationRelationRepo(db_, gated);
  // The order of the moves matters, since each starts where the last one ended: i1 goes from gA to
  // gC, then gB, then "0". The removal names gB because the update put it there.
  const struct {
    const char* what;
    std::function<velk::Status()> move;
    std::string group;
  } moves[] = {
      {"add", [&] { return relations->BatchAddApiInterfaceToGroupRequest(ctx_, "gC", {"i1"}); }, "gC"},
      {"update", [&] { return relations->UpdateGroupApiInterface(ctx_, "gB", {"i1"}); }, "gB"},
      {"remove", [&] { return relations->BatchRemoveApiInterfaceFromGroup(ctx_, "gB", {"i1"}); }, "0"},
  };
  for (const auto& m : moves) {
    SCOPED_TRACE(m.what);
    // The previous round's debt has to be paid first. A key still owed is read from the table, and
    // the check that this read cached the interface could then fail.
    ASSERT_TRUE(env::Eventually([&] { return cache_->Owed() == 0; }, std::chrono::seconds(10)));
    ASSERT_TRUE(repo_->GetApiInterfaceById(ctx_, "i1"));
    ASSERT_TRUE(Cached("apiInterface:id:i1")) << "the read cached the interface";
    auto st = m.move();
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(GroupOf("i1"), m.group);
    EXPECT_EQ(repo_->GetApiInterfaceById(ctx_, "i1")->GroupId, m.group) << "a key owed is read from the table";
    ASSERT_TRUE(env::Eventually([&] { return cache_->Owed() == 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(repo_->GetApiInterfaceById(ctx_, "i1")->GroupId, m.group);
  }
}

TEST_F(ApplicationRelationStatements, GrantsAreAddedOneByOneRemovedTogetherAndReplaced) {
  // The first i1 inserts 'a1i1', the second is refused for the same id, and i2 still goes in. The
  // call therefore reports failure although both distinct grants are stored.
  auto dup = relations_->BatchAddApiInterfaceToApplicationRequest(ctx_, "a1", {"i1", "i1", "i2"});
  ASSERT_FALSE(dup) << "the refused second insert is the result";
  EXPECT_FALSE(dup.error().Is(velk::entity::ServerInternalDatabaseOperatorFailed)) << dup.error().Text();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM api_interface_application_relation WHERE id IN ('a1i1', 'a1i2')"), 2)
      << "the loop goes on after a failure";
  ASSERT_TRUE(relations_->BatchAddApiInterfaceToApplicationRequest(ctx_, "a2", {"i1"}));

  // i9 was never granted to a1 and does not spoil the removal; i1 goes and i2 stays.
  ASSERT_TRUE(relations_->BatchRemoveApiInterfaceFromApplication(ctx_, "a1", {"i1", "i9"}));
  auto left = relations_->GetApiInterfaceByApplicationId(ctx_, "a1");
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, (std::vector<std::string>{"i2"}));
  auto empty = relations_->BatchRemoveApiInterfaceFromApplication(ctx_, "a1", {});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().Is(velk::entity::ServerInternalDatabaseOperatorFailed));

  // An update replaces the whole set: a1 held i2 and afterwards holds i3 and i4 only. The grant of
  // i1 to a2 is untouched.
  ASSERT_TRUE(relations_->UpdateApplicationApiInterface(ctx_, "a1", {"i3", "i4"}));
  auto replaced = relations_->GetApiInterfaceByApplicationId(ctx_, "a1");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(Sorted(*replaced), (std::vector<std::string>{"i3", "i4"}));
  auto other = relations_->GetApiInterfaceByApplicationId(ctx_, "a2");
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, (std::vector<std::string>{"i1"}));
}

TEST_F(ApplicationRelationStatements, TheRoleRowOfAnApplication) {
  // A missing row has its own error, RoleIsNotFound, which callers can tell from the failed query
  // at the end of this case.
  auto none = relations_->GetRoleByApplicationId(ctx_, "a1");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(velk::entity::RoleIsNotFound));

  ASSERT_TRUE(relations_->CreateApplicationRoleRelation(ctx_, "a1", "r1"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM application_role_relation WHERE id = 'a1r1' AND role_id = 'r1'"), 1);
  auto role = relations_->GetRoleByApplicationId(ctx_, "a1");
  ASSERT_TRUE(role);
  EXPECT_EQ(*role, "r1");
  auto twice = relations_->CreateApplicationRoleRelation(ctx_, "a1", "r1");
  ASSERT_FALSE(twice);
  EXPECT_FALSE(twice.error().Is(velk::entity::ServerInternalDatabaseOperatorFailed));

  // The delete matches on application and role. No row pairs a1 with r2, so nothing is deleted and
  // the call still succeeds.
  ASSERT_TRUE(relations_->DeleteApplicationRoleRelation(ctx_, "a1", "r2")) << "nothing deleted is success";
  ASSERT_TRUE(relations_->DeleteApplicationRoleRelation(ctx_, "a1", "r1"));
  EXPECT_FALSE(relations_->GetRoleByApplicationId(ctx_, "a1"));

  Exec("DROP TABLE IF EXISTS role_saved; RENAME TABLE application_role_relation TO role_saved");
  auto broken = relations_->GetRoleByApplicationId(ctx_, "a1");
  Exec("RENAME TABLE role_saved TO application_role_relation");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().Is(velk::entity::ServerInternalDatabaseOperatorFailed));
}

}  // namespace
