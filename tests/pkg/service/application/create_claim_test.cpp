// The claims of creates in `create_claim`, over this process's database: two tables of claims
// stand for two server processes.
#include "pkg/service/application/create_claim.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "framework/database/database.h"
#include "tests/support/mysql/test_database.h"

namespace {

using velk::service::ClaimTable;
using velk::service::CreationKey;
namespace db = velk::framework::database;

class CreateClaims : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& t = velk::test::mysql::TestDatabase::Shared();
    ASSERT_TRUE(t.ok()) << t.error();
    ASSERT_TRUE(t.Exec("DELETE FROM create_claim"));
    ASSERT_TRUE(t.Exec("CREATE TABLE IF NOT EXISTS claim_scratch (v INT NOT NULL)"));
    ASSERT_TRUE(t.Exec("DELETE FROM claim_scratch"));
    db_ = t.Handle();
  }

  std::vector<std::string> Names(ClaimTable& t, std::vector<CreationKey> keys) {
    auto names = t.Names(velk::Context::Background(), keys);
    EXPECT_TRUE(names) << names.error().Text();
    return names ? *names : std::vector<std::string>{};
  }
  std::set<std::string> Take(ClaimTable& t, const std::vector<std::string>& names, const std::string& owner) {
    auto got = t.Take(velk::Context::Background(), names, owner);
    EXPECT_TRUE(got) << got.error().Text();
    return got ? *got : std::set<std::string>{};
  }
  velk::Status Insert(ClaimTable& t, const std::vector<std::string>& names, const std::string& owner, int v) {
    uint64_t broken = 0;
    auto st = t.Write(velk::Context::Background(), names, owner,
                      [v](const std::shared_ptr<db::ExtContext>& ext) -> velk::Status {
                        auto r = ext->ExecContext(velk::Context::Background(), "INSERT INTO claim_scratch VALUES (?)", {v});
                        if (!r) return velk::Fail(r.error());
                        return {};
                      },
                      broken);
    EXPECT_EQ(broken, 0u);
    return st;
  }
  int64_t Stored(int v) {
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRowxContext(velk::Context::Background(), "SELECT COUNT(*) FROM claim_scratch WHERE v = ?", {v})
                    .Scan({&n}));
    return n;
  }

  std::shared_ptr<db::DB> db_;
};

// Values a lookup finds alike (case, accents, trailing blanks aside) share one name; others do not,
// nor do the same values under another kind.
TEST_F(CreateClaims, NamesCompareAsTheDatabaseDoes) {
  ClaimTable t(db_);
  const std::string kind = "velk.application.name.";
  const auto names = Names(t, {{kind, {"Café "}},
                               {kind, {"cafe"}},
                               {kind, {"caf"}},
                               {"velk.api_interface.name.", {"cafe"}},
                               {"velk.api_interface.path.", {"/a", "GET"}},
                               {"velk.api_interface.path.", {"/A", "get "}},
                               {"velk.api_interface.path.", {"/aGET", ""}}});
  ASSERT_EQ(names.size(), 7u);
  EXPECT_EQ(names[0], names[1]);
  EXPECT_NE(names[0], names[2]);
  EXPECT_NE(names[1], names[3]);
  EXPECT_EQ(names[4], names[5]);
  EXPECT_NE(names[4], names[6]);
  for (const auto& n : names) EXPECT_LE(n.size(), 128u);
}

// A live claim of another process keeps the name from every other owner; a lapsed one is taken
// over, and its former owner's writes then store nothing.
TEST_F(CreateClaims, ALapsedClaimIsTakenOverAndItsFormerOwnerStoresNothing) {
  ClaimTable a(db_), b(db_);
  const auto names = Names(a, {{"k.", {"one"}}, {"k.", {"two"}}});
  const std::string first = a.NewOwner(), second = b.NewOwner();
  EXPECT_EQ(Take(a, names, first).size(), 2u);
  EXPECT_TRUE(Take(b, names, second).empty());
  EXPECT_TRUE(Insert(a, names, first, 1));
  EXPECT_FALSE(Insert(b, names, second, 2));
  ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec(
      "UPDATE create_claim SET expires_at = UTC_TIMESTAMP(3) - INTERVAL 1 SECOND"));
  EXPECT_EQ(Take(b, names, second).size(), 2u);
  EXPECT_FALSE(Insert(a, names, first, 3)) << "the lapsed claim is no longer the first owner's";
  EXPECT_TRUE(Insert(b, names, second, 4));
  EXPECT_EQ(Stored(1), 1);
  EXPECT_EQ(Stored(2), 0);
  EXPECT_EQ(Stored(3), 0);
  EXPECT_EQ(Stored(4), 1);
  // A release removes the owner's rows only.
  a.Release(names, first);
  EXPECT_TRUE(Take(a, names, a.NewOwner()).empty());
  b.Release(names, second);
  EXPECT_EQ(Take(a, names, first).size(), 2u);
}

// A row this process left (its release failed) is the next create's here at once: creates of one
// name queue in the process before they claim it.
TEST_F(CreateClaims, AClaimLeftByThisProcessIsItsNextOwners) {
  ClaimTable a(db_), b(db_);
  const auto names = Names(a, {{"k.", {"left"}}});
  EXPECT_EQ(Take(a, names, a.NewOwner()).size(), 1u);
  EXPECT_TRUE(Take(b, names, b.NewOwner()).empty());
  const std::string next = a.NewOwner();
  EXPECT_EQ(Take(a, names, next).size(), 1u);
  EXPECT_TRUE(Insert(a, names, next, 5));
}

// A write that finishes after its context has ended is rolled back: the create answered that it
// ran out of time.
TEST_F(CreateClaims, AWriteThatOutlivesItsContextStoresNothing) {
  ClaimTable a(db_);
  const auto names = Names(a, {{"k.", {"late"}}});
  const std::string owner = a.NewOwner();
  ASSERT_EQ(Take(a, names, owner).size(), 1u);
  velk::framework::context::CancelFunc cancel;
  const auto ctx = velk::Context::Background().WithTimeout(std::chrono::milliseconds(300), &cancel);
  uint64_t broken = 0;
  auto st = a.Write(ctx, names, owner,
                    [&](const std::shared_ptr<db::ExtContext>& ext) -> velk::Status {
                      auto r = ext->ExecContext(ctx, "INSERT INTO claim_scratch VALUES (6)");
                      if (!r) return velk::Fail(r.error());
                      ctx.Wait();
                      return {};
                    },
                    broken);
  if (cancel) cancel();
  EXPECT_FALSE(st);
  EXPECT_EQ(Stored(6), 0);
}

}  // namespace
