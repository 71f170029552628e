// The peripheral catalogue over the real MariaDB: key lookups, unique keys, the joined list and
// count, the group's clean-up statements and a copy bound to a transaction.
#include "pkg/infra/peripheral/peripheral_repo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "framework/database/database.h"
#include "pkg/entity/error_code.h"
#include "tests/support/mysql/fixture.h"

namespace {

namespace entity = velk::entity;
using entity::PeripheralSourceType;
using entity::TerminalPeripheral;
using entity::TerminalPeripheralFilter;
using entity::TerminalPeripheralGroup;
using entity::TerminalPeripheralGroupFilter;
using entity::TerminalPeripheralGroupRelations;
using velk::framework::utils::Time;

// Gives each test empty peripheral tables and a fresh repository on the fixture's database. The
// helpers write through that repository and record failures with EXPECT, so a broken set-up step
// shows up in the test that used it. Rows asks the database directly, which keeps checks on what a
// write left behind independent of the repository's own reads.
class PeripheralRepo : public velk::test::mysql::DatabaseTest {
 protected:
  // The base set-up runs first because the clean-up and the repository both use the base class's
  // database.
  void SetUp() override {
    DatabaseTest::SetUp();
    Exec(
        "DELETE FROM terminal_peripheral; DELETE FROM terminal_peripheral_group; "
        "DELETE FROM terminal_peripherals_group_relations");
    repo_ = velk::infra::NewTerminalPeripheralRepo(db_, nullptr);
  }

  // The brand is derived from the id ("p1" gives "brand-p1"). The pid and vid together must be new
  // within a test, since a unique key covers the pair: 1/1 beside 1/2 is fine, a second 1/1 fails
  // here.
  TerminalPeripheral Peripheral(const std::string& id, const std::string& pid, const std::string& vid,
                                Time at = Time::LocalDate(2024, 3, 1, 8, 0, 0),
                                PeripheralSourceType source = PeripheralSourceType::Api) {
    TerminalPeripheral p;
    p.Id = id;
    p.PID = pid;
    p.VID = vid;
    p.Brand = "brand-" + id;
    p.SourceType = source;
    p.CreateAt = at;
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(repo_->CreatePeripheral(ctx_, p)) << id;
    return p;
  }
  // The stored comment is built from the name, "first" giving "comment of first", and the renaming
  // test relies on that text.
  void Group(const std::string& id, const std::string& name, Time at = Time::LocalDate(2024, 3, 1, 8, 0, 0)) {
    EXPECT_TRUE(repo_->CreateGroup(ctx_, {id, name, "comment of " + name, at})) << id;
  }
  // Takes the peripheral before the group, while the entity holds the group before the peripheral.
  // Both are strings, so swapping them would still compile.
  void Link(const std::string& id, const std::string& peripheral, const std::string& group) {
    TerminalPeripheralGroupRelations r{id, group, peripheral, Time::LocalDate(2024, 3, 1, 8, 0, 0)};
    EXPECT_TRUE(repo_->CreateRelation(ctx_, r)) << id;
  }
  // Counts by id past the repository. The table name is joined into the SQL, as a placeholder can
  // only stand for a value, and the id is bound. The start value of -1 keeps a failed query from
  // passing as "no rows".
  int64_t Rows(const std::string& table, const std::string& id) {
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRowxContext(ctx_, "SELECT COUNT(*) FROM " + table + " WHERE id = ?", {id}).Scan({&n}));
    return n;
  }
  // Keeps the order the repository returned, which the paging test depends on. A null filter or
  // null paging is passed on as it is. On failure the error is recorded and the result is empty,
  // so the list is not dereferenced.
  std::vector<std::string> ListIds(const TerminalPeripheralFilter* f, const velk::entity::Paging* paging = nullptr) {
    auto list = repo_->ListPeripheralsByFilter(ctx_, f, paging);
    EXPECT_TRUE(list) << list.error().Text();
    std::vector<std::string> ids;
    if (list)
      for (const auto& p : *list) ids.push_back(p.Id);
    return ids;
  }
  // Answers -1 on failure, a value that cannot equal the size of an expected list.
  int64_t CountOf(const TerminalPeripheralFilter* f) {
    auto n = repo_->CountPeripheralsByFilter(ctx_, f);
    EXPECT_TRUE(n) << n.error().Text();
    return n ? *n : -1;
  }

  std::shared_ptr<velk::repository::TerminalPeripheralRepository> repo_;
};

TEST_F(PeripheralRepo, PeripheralRoundTripsEveryColumn) {
  TerminalPeripheral p;
  p.Id = "p1";
  p.PID = "0781";
  p.VID = "5567";
  p.RegisterCode = "rc";
  p.Hostname = "host";
  p.Brand = "Sandisk";
  p.Manufacturer = "WD";
  // Both kinds of quote are in the text, so a value pasted into the SQL unescaped would break the
  // statement.
  p.Comment = "it's \"quoted\"";
  p.SourceType = PeripheralSourceType::Api;
  p.CreateAt = Time::LocalDate(2024, 5, 6, 7, 8, 9);
  ASSERT_TRUE(repo_->CreatePeripheral(ctx_, p));
  auto got = repo_->GetPeripheralById(ctx_, "p1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->PID, "0781");
  EXPECT_EQ(got->VID, "5567");
  EXPECT_EQ(got->RegisterCode, "rc");
  EXPECT_EQ(got->Hostname, "host");
  EXPECT_EQ(got->Brand, "Sandisk");
  EXPECT_EQ(got->Manufacturer, "WD");
  EXPECT_EQ(got->Comment, "it's \"quoted\"");
  EXPECT_EQ(got->SourceType, PeripheralSourceType::Api);
  // Compared as whole seconds since the epoch, not as Time objects.
  EXPECT_EQ(got->CreateAt.Unix(), p.CreateAt.Unix());
}

TEST_F(PeripheralRepo, FourByteCharactersAreStoredAndReadBack) {
  // Four bytes in UTF-8. MariaDB's three-byte utf8 character set cannot hold it, so both the
  // connection and the columns have to use utf8mb4.
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600
  TerminalPeripheral p;
  p.Id = "e1";
  p.PID = "e1";
  p.VID = "e1";
  p.Brand = smile;
  p.Comment = "a" + smile;
  ASSERT_TRUE(repo_->CreatePeripheral(ctx_, p));
  auto got = repo_->GetPeripheralById(ctx_, "e1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Brand, smile);
  EXPECT_EQ(got->Comment, "a" + smile);
}

// With rows present, an empty key must not fall back to "any row".
TEST_F(PeripheralRepo, KeyLookupsWithAnEmptyOrUnknownKeyFindNothing) {
  Peripheral("p1", "1", "2");
  Group("g1", "first");
  Link("r1", "p1", "g1");
  for (const std::string id : {"", "nope"}) {
    auto p = repo_->GetPeripheralById(ctx_, id);
    ASSERT_FALSE(p) << "id '" << id << "'";
    EXPECT_TRUE(p.error().Is(entity::EntityPeripheralNotExist));
    auto g = repo_->GetGroupById(ctx_, id);
    ASSERT_FALSE(g);
    EXPECT_TRUE(g.error().Is(entity::EntityPeripheralGroupNotExist));
  }
  struct Pair {
    std::string peripheral, group;
  };
  // In the first two pairs one half is valid and the other empty. A query that dropped the empty
  // condition would match r1 through the valid half, so these pairs would catch it.
  for (const Pair& pr : {Pair{"", "g1"}, Pair{"p1", ""}, Pair{"", ""}, Pair{"p1", "nope"}}) {
    auto r = repo_->FindRelation(ctx_, pr.peripheral, pr.group);
    ASSERT_FALSE(r) << pr.peripheral << "/" << pr.group;
    EXPECT_TRUE(r.error().Is(entity::EntityPeripheralGroupRelationNotExist));
  }
  // The same lookup with both keys right returns the relation's id, which shows that the misses
  // above come from the keys and not from a missing row.
  auto found = repo_->FindRelation(ctx_, "p1", "g1");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, "r1");
}

TEST_F(PeripheralRepo, DeletesAndUpdatesByAnEmptyOrUnknownKeyChangeNothing) {
  Peripheral("p1", "1", "2");
  Group("g1", "first");
  Link("r1", "p1", "g1");
  // Matching no row counts as success for each of these calls, so the proof that nothing changed
  // lies in the counts and the name read after the loop.
  for (const std::string id : {"", "nope"}) {
    EXPECT_TRUE(repo_->DeletePeripheral(ctx_, id));
    EXPECT_TRUE(repo_->DeleteGroup(ctx_, id));
    EXPECT_TRUE(repo_->DeleteRelation(ctx_, id));
    EXPECT_TRUE(repo_->DeleteRelationsByGroupId(ctx_, id));
    // p1 has the source Api and belongs to g1 alone, so the group id is the only condition that
    // spares it here.
    EXPECT_TRUE(repo_->DeleteUnsharedPeripheralsOfGroup(ctx_, id, PeripheralSourceType::Api));
    EXPECT_TRUE(repo_->UpdateGroup(ctx_, {id, "renamed", "", {}}));
  }
  EXPECT_EQ(Rows("terminal_peripheral", "p1"), 1);
  EXPECT_EQ(Rows("terminal_peripheral_group", "g1"), 1);
  EXPECT_EQ(Rows("terminal_peripherals_group_relations", "r1"), 1);
  // The counts above cannot reveal a rename, so the name is read as well.
  EXPECT_EQ(repo_->GetGroupById(ctx_, "g1")->Name, "first");
}

// Two requests that both passed the service's check meet the unique keys.
TEST_F(PeripheralRepo, UniqueKeysAnswerTheAlreadyExistsCodes) {
  Peripheral("p1", "0781", "5567");
  Group("g1", "first");
  Group("g2", "second");
  Link("r1", "p1", "g1");

  // The id is new and only the pid and vid pair repeats p1's, so the refusal comes from that pair
  // and not from the primary key.
  TerminalPeripheral twin;
  twin.Id = "p2";
  twin.PID = "0781";
  twin.VID = "5567";
  auto p = repo_->CreatePeripheral(ctx_, twin);
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().Is(entity::EntityPeripheralAlreadyExist));

  auto g = repo_->CreateGroup(ctx_, {"g3", "first", "", Time::Now()});
  ASSERT_FALSE(g);
  EXPECT_TRUE(g.error().Is(entity::EntityPeripheralGroupAlreadyExist));
  // g2 has to exist for this step: an update of an unknown id matches no row and succeeds, and
  // would not reach the unique name.
  auto renamed = repo_->UpdateGroup(ctx_, {"g2", "first", "", {}});
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(renamed.error().Is(entity::EntityPeripheralGroupAlreadyExist));

  // The fields are id, group, peripheral. The id r2 is new, but the pair p1 and g1 is already held
  // by r1.
  auto r = repo_->CreateRelation(ctx_, {"r2", "g1", "p1", Time::Now()});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(entity::EntityPeripheralGroupRelationAlreadyExist));
}

// Moves the group table away so that each statement on it fails. The results are only collected
// while it is gone and are checked after it is back, because a failing ASSERT leaves the test at
// once and later tests would find no table.
TEST_F(PeripheralRepo, AFailedStatementIsTheDatabaseCodeNotNotFound) {
  // A saved table left by an interrupted run would make the rename fail.
  Exec("DROP TABLE IF EXISTS terminal_peripheral_group_saved");
  Exec("RENAME TABLE terminal_peripheral_group TO terminal_peripheral_group_saved");
  auto g = repo_->GetGroupById(ctx_, "g1");
  TerminalPeripheralGroupFilter names{{"x"}};
  auto n = repo_->CountGroupsByFilter(ctx_, &names);
  auto l = repo_->ListGroupsByFilter(ctx_, nullptr, nullptr);
  auto d = repo_->DeleteGroup(ctx_, "g1");
  Exec("RENAME TABLE terminal_peripheral_group_saved TO terminal_peripheral_group");
  ASSERT_FALSE(g);
  ASSERT_FALSE(n);
  ASSERT_FALSE(l);
  ASSERT_FALSE(d);
  // The four results hold different value types, so only their errors can share one list.
  for (const velk::Error& e : {g.error(), n.error(), l.error(), d.error()}) {
    EXPECT_TRUE(e.Is(entity::ServerInternalDatabaseOperatorFailed)) << e.Text();
    EXPECT_FALSE(e.Is(entity::EntityPeripheralGroupNotExist)) << e.Text();
  }
  // The delete puts its own text in front of the database error. It is matched letter by letter,
  // so rewording the message in the repository breaks this line.
  EXPECT_NE(d.error().Text().find(":delete perpheral group failed: "), std::string::npos) << d.error().Text();
}

// Peripheral a is in two groups, b in one and c in none. A plain join with the relations would
// list a twice and lose c, which the unfiltered cases rule out.
TEST_F(PeripheralRepo, ListAndCountAgreeAndListAPeripheralOnceWithoutAGroupFilter) {
  Peripheral("a", "1", "1", Time::LocalDate(2024, 1, 1, 0, 0, 1));
  Peripheral("b", "1", "2", Time::LocalDate(2024, 1, 1, 0, 0, 2));
  Peripheral("c", "2", "1", Time::LocalDate(2024, 1, 1, 0, 0, 3));
  Group("g1", "one");
  Group("g2", "two");
  Link("r1", "a", "g1");
  Link("r2", "a", "g2");
  Link("r3", "b", "g1");

  struct Case {
    const char* name;
    // Optional, to tell a null filter pointer from a filter whose fields are all empty; both must
    // list everything.
    std::optional<TerminalPeripheralFilter> filter;
    std::vector<std::string> ids;  // sorted
  };
  // The filter's fields are pid, vid and group ids, and those set must all match. For g1 and g2
  // together, the relations r1 and r2 give a twice and r3 gives b, so three rows are expected.
  const Case cases[] = {
      {"no filter", std::nullopt, {"a", "b", "c"}},
      {"empty filter", TerminalPeripheralFilter{}, {"a", "b", "c"}},
      {"one group", TerminalPeripheralFilter{"", "", {"g1"}}, {"a", "b"}},
      {"other group", TerminalPeripheralFilter{"", "", {"g2"}}, {"a"}},
      {"two groups: once per listed group", TerminalPeripheralFilter{"", "", {"g1", "g2"}}, {"a", "a", "b"}},
      {"an empty id beside a group", TerminalPeripheralFilter{"", "", {"", "g2"}}, {"a"}},
      {"pid", TerminalPeripheralFilter{"1", "", {}}, {"a", "b"}},
      {"pid and vid", TerminalPeripheralFilter{"1", "2", {}}, {"b"}},
      {"group and vid", TerminalPeripheralFilter{"", "1", {"g1"}}, {"a"}},
      {"unknown group", TerminalPeripheralFilter{"", "", {"g9"}}, {}},
  };
  for (const auto& c : cases) {
    const TerminalPeripheralFilter* f = c.filter ? &*c.filter : nullptr;
    auto ids = ListIds(f);
    // Order is not the subject here, so sorting keeps the comparison free of it.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.ids) << c.name;
    // The count has to include the repeats too: 3 for the two groups, not 2 distinct peripherals.
    EXPECT_EQ(CountOf(f), static_cast<int64_t>(c.ids.size())) << c.name;
  }
}

TEST_F(PeripheralRepo, PagesFollowCreationThenIdAndStayApartWithinOneSecond) {
  const Time same = Time::LocalDate(2024, 1, 1, 0, 0, 5);
  // Five rows share one second and go in unordered, so neither the time nor the insertion order
  // yields a to e; only the id can break the tie. The older row comes last in both insertion and
  // id order, yet must be listed first.
  for (const char* id : {"e", "c", "a", "d", "b"}) Peripheral(id, id, id, same);
  Peripheral("z-older", "z", "z", Time::LocalDate(2024, 1, 1, 0, 0, 1));
  std::vector<std::string> seen;
  // Offsets 0, 2 and 4 give z-older and a, b and c, d and e. Without the id as tie-breaker a row
  // could turn up on two pages or on none.
  for (uint64_t offset = 0; offset < 6; offset += 2) {
    velk::entity::Paging page{offset, 2};
    auto ids = ListIds(nullptr, &page);
    EXPECT_EQ(ids.size(), 2u);
    seen.insert(seen.end(), ids.begin(), ids.end());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"z-older", "a", "b", "c", "d", "e"}));
  // An offset beyond the six rows is an empty page and not an error.
  velk::entity::Paging past{10, 5};
  EXPECT_TRUE(ListIds(nullptr, &past).empty());
  EXPECT_EQ(CountOf(nullptr), 6);
}

TEST_F(PeripheralRepo, GroupListsByExactNamesAsTheCountCounts) {
  // g2 is the oldest, so creation order (g2, g1, g3) differs from id order.
  Group("g1", "alpha", Time::LocalDate(2024, 1, 1, 0, 0, 2));
  Group("g2", "beta", Time::LocalDate(2024, 1, 1, 0, 0, 1));
  Group("g3", "o'neil", Time::LocalDate(2024, 1, 1, 0, 0, 3));
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> ids;  // in creation order
  };
  // An empty name list restricts nothing. "o'neil" and "beta" are given against creation order,
  // yet the result keeps creation order. "alp" is only the start of "alpha" and must find nothing,
  // which rules out prefix matching.
  for (const Case& c : {Case{{}, {"g2", "g1", "g3"}}, Case{{"alpha"}, {"g1"}}, Case{{"o'neil", "beta"}, {"g2", "g3"}},
                        Case{{"alp"}, {}}}) {
    TerminalPeripheralGroupFilter f{c.names};
    velk::entity::Paging all{0, 100};
    auto list = repo_->ListGroupsByFilter(ctx_, &f, &all);
    ASSERT_TRUE(list) << list.error().Text();
    std::vector<std::string> ids;
    for (const auto& g : *list) ids.push_back(g.Id);
    EXPECT_EQ(ids, c.ids);
    auto n = repo_->CountGroupsByFilter(ctx_, &f);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, static_cast<int64_t>(c.ids.size()));
  }
  auto unpaged = repo_->ListGroupsByFilter(ctx_, nullptr, nullptr);
  ASSERT_TRUE(unpaged);
  EXPECT_EQ(unpaged->size(), 3u);
}

TEST_F(PeripheralRepo, RenamingWithAnEmptyCommentKeepsTheComment) {
  Group("g1", "first");
  // An empty comment means "leave it as it is", so this call cannot be used to clear one.
  ASSERT_TRUE(repo_->UpdateGroup(ctx_, {"g1", "renamed", "", {}}));
  auto g = repo_->GetGroupById(ctx_, "g1");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Name, "renamed");
  EXPECT_EQ(g->Comment, "comment of first");
  ASSERT_TRUE(repo_->UpdateGroup(ctx_, {"g1", "renamed", "new comment", {}}));
  EXPECT_EQ(repo_->GetGroupById(ctx_, "g1")->Comment, "new comment");
  // MariaDB can report zero changed rows when the new values equal the old ones, so that number
  // must not be taken for a failure.
  EXPECT_TRUE(repo_->UpdateGroup(ctx_, {"g1", "renamed", "new comment", {}})) << "no change is success";
}

// Each peripheral other than "only" misses one condition for removal: "shared" is also in h,
// "foreign" has another source, "elsewhere" is in h alone and "loose" is in no group.
TEST_F(PeripheralRepo, GroupCleanUpRemovesOnlyUnsharedMembersOfTheSource) {
  Peripheral("only", "1", "1");
  Peripheral("shared", "2", "2");
  Peripheral("foreign", "3", "3", Time::LocalDate(2024, 3, 1, 8, 0, 0), static_cast<PeripheralSourceType>(2));
  Peripheral("elsewhere", "4", "4");
  Peripheral("loose", "5", "5");
  Group("g", "gone");
  Group("h", "kept");
  Link("r1", "only", "g");
  Link("r2", "shared", "g");
  Link("r3", "shared", "h");
  Link("r4", "foreign", "g");
  Link("r5", "elsewhere", "h");

  // The peripherals must go before the relations, since the relations tell which peripherals
  // belong to the group. In the opposite order "only" would no longer be found and would stay
  // behind.
  ASSERT_TRUE(repo_->DeleteUnsharedPeripheralsOfGroup(ctx_, "g", PeripheralSourceType::Api));
  ASSERT_TRUE(repo_->DeleteRelationsByGroupId(ctx_, "g"));
  EXPECT_EQ(Rows("terminal_peripheral", "only"), 0);
  for (const char* kept : {"shared", "foreign", "elsewhere", "loose"})
    EXPECT_EQ(Rows("terminal_peripheral", kept), 1) << kept;
  // r2 and r4 go although their peripherals stay: relations are removed by group alone, whatever
  // the source or the sharing.
  for (const char* gone : {"r1", "r2", "r4"}) EXPECT_EQ(Rows("terminal_peripherals_group_relations", gone), 0) << gone;
  for (const char* kept : {"r3", "r5"}) EXPECT_EQ(Rows("terminal_peripherals_group_relations", kept), 1) << kept;
}

TEST_F(PeripheralRepo, ACopyBoundToATransactionWritesOnlyOnCommit) {
  {
    auto begun = db_->Begin();
    ASSERT_TRUE(begun);
    // Held in a shared pointer because the repository copy works on the same transaction that the
    // test ends itself.
    std::shared_ptr<velk::framework::database::Tx> tx = std::move(*begun);
    auto in_tx = repo_->UseTransaction(tx);
    ASSERT_TRUE(in_tx->CreateGroup(ctx_, {"g1", "first", "", Time::Now()}));
    EXPECT_TRUE(in_tx->GetGroupById(ctx_, "g1")) << "the transaction sees its own row";
    // UseTransaction returns a copy and leaves repo_ on the pool, so this read runs outside the
    // transaction.
    EXPECT_FALSE(repo_->GetGroupById(ctx_, "g1")) << "the pool does not see it before the commit";
    ASSERT_TRUE(tx->Rollback());
  }
  EXPECT_EQ(Rows("terminal_peripheral_group", "g1"), 0);
  {
    auto begun = db_->Begin();
    ASSERT_TRUE(begun);
    std::shared_ptr<velk::framework::database::Tx> tx = std::move(*begun);
    // Reuses the id and name from the first block, which the unique keys would refuse if the
    // rollback had left the row.
    ASSERT_TRUE(repo_->UseTransaction(tx)->CreateGroup(ctx_, {"g1", "first", "", Time::Now()}));
    ASSERT_TRUE(tx->Commit());
  }
  EXPECT_EQ(Rows("terminal_peripheral_group", "g1"), 1);
}

}  // namespace
