// File-transfer approvals over the real MariaDB, and the approval service over that repository.
#include "pkg/infra/storage/approval_repo.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <thread>

#include "framework/database/scan.h"
#include "framework/idgen/idgen.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/storage/approval_management_service.h"
#include "tests/support/mysql/fixture.h"

// Case tables name only the members that matter.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using velk::Error;
using velk::Result;
using velk::Status;
using velk::entity::Approval;
using velk::entity::ApprovalFilter;
using velk::entity::ApprovalStatus;
using velk::entity::Paging;
using velk::framework::utils::Time;
namespace entity = velk::entity;
namespace repository = velk::repository;

// Each test starts from an empty approval table and works on `repo_` directly. The helpers store
// rows through the repository but read the status column with plain SQL, so a check on a written
// status doesn't rest on the repository's own read code.
class ApprovalRepo : public velk::test::mysql::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    Exec("DELETE FROM authority_approval");
    repo_ = velk::infra::NewApprovalRepo(db_, nullptr);
  }
  // `dead_hour` moves only the deadline, so rows made with different hours have a known order, and
  // rows made with the default share one deadline. `RetCode` and the status are left as the entity
  // sets them; tests that need others set them afterwards.
  static Approval Make(std::string id, int dead_hour = 10) {
    Approval a;
    a.ID = std::move(id);
    a.ApplyMessage = "need it";
    a.ApplyTime = Time::LocalDate(2024, 3, 1, 9, 0, 0);
    a.ApplyUser = "alice";
    a.DeadTime = Time::LocalDate(2024, 3, 2, dead_hour, 0, 0);
    a.CarrierType = static_cast<entity::CarrierType>(2);
    a.FileName = "report.pdf";
    a.FileLocalFullPath = "/home/alice/report.pdf";
    a.Md5Code = "d41d8cd98f00b204e9800998ecf8427e";
    a.HostName = "pc-1";
    a.Devsn = "SN1";
    return a;
  }
  // ASSERT needs a function returning void, and a failure here ends only this helper: the test is
  // marked failed, but its body runs on.
  void Store(const Approval& a) { ASSERT_TRUE(repo_->CreateApproval(ctx_, a)); }
  // Inside this fixture and the tests built on it, `Status` means this method and not the
  // `velk::Status` type. It returns the raw column number: 3 is pending, 4 rejected and 6
  // accepted. The -1 remains if the row can't be read, and it equals none of these.
  int Status(const std::string& id) {
    int s = -1;
    EXPECT_TRUE(db_->QueryRowxContext(ctx_, "SELECT is_agree FROM authority_approval WHERE id = ?", {id}).Scan({&s}));
    return s;
  }
  // Keeps the order of the result, as the paging checks depend on it. A failed result gives an
  // empty list too, which is why the table test also asserts the count for each case.
  static std::vector<std::string> Ids(const Result<std::vector<Approval>>& r) {
    std::vector<std::string> out;
    if (r)
      for (const auto& a : *r) out.push_back(a.ID);
    return out;
  }

  std::shared_ptr<repository::ApprovalManagementRepository> repo_;
};

TEST_F(ApprovalRepo, CreatedApprovalReadsBackPendingWithWhatTheTableHolds) {
  Store(Make("ap1"));
  auto got = repo_->GetApprovalById(ctx_, "ap1");
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_TRUE(got->has_value());
  // The first star opens the Result, the second the optional inside it; both were asserted just
  // above.
  const Approval& a = **got;
  EXPECT_EQ(a.ID, "ap1");
  EXPECT_EQ(a.ApplyMessage, "need it");
  EXPECT_EQ(a.ApplyUser, "alice");
  EXPECT_EQ(a.ApplyTime, Time::LocalDate(2024, 3, 1, 9, 0, 0));
  EXPECT_EQ(a.DeadTime, Time::LocalDate(2024, 3, 2, 10, 0, 0));
  EXPECT_EQ(static_cast<int>(a.CarrierType), 2);
  EXPECT_EQ(a.FileName, "report.pdf");
  EXPECT_EQ(a.FileLocalFullPath, "/home/alice/report.pdf");
  EXPECT_EQ(a.HostName, "pc-1");
  EXPECT_EQ(a.Devsn, "SN1");
  // `Make` sets no status, so pending comes from the create itself.
  EXPECT_EQ(a.ApprovalStatus, ApprovalStatus::Pending);
  // What the table does not hold reads as empty.
  EXPECT_TRUE(a.AuditTime.IsZero());
  EXPECT_EQ(a.Remarks, "");
  EXPECT_EQ(a.Comment, "");
  EXPECT_EQ(a.RetCode, 0);
  EXPECT_FALSE(a.OnlyOnce);
  std::string order;
  ASSERT_TRUE(db_->QueryRowxContext(ctx_, "SELECT work_order_name FROM authority_approval WHERE id = 'ap1'")
                  .Scan({&order}));
  // `rfind` with position 0 looks only at the start, so this is a prefix check. The order name
  // must begin with the applicant and end with the approval id; what stands between the two is
  // left open.
  EXPECT_EQ(order.rfind("alice_", 0), 0u);
  EXPECT_EQ(order.substr(order.size() - 4), "_ap1");
}

// Creating with a known id succeeds and acts as a status update. The second call carries another
// file name and return code 6: the name is dropped, while 6 lands in the status column and reads
// back as Accepted.
TEST_F(ApprovalRepo, CreatingAStoredIdKeepsItsDataAndTakesTheReturnCodeAsStatus) {
  Store(Make("ap1"));
  Approval again = Make("ap1");
  again.FileName = "other.txt";
  again.RetCode = 6;
  Store(again);
  auto got = repo_->GetApprovalById(ctx_, "ap1");
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ((*got)->FileName, "report.pdf");
  EXPECT_EQ((*got)->ApprovalStatus, ApprovalStatus::Accepted);
}

// Return code 8 replaces the deadline that `Make` set with the current time, kept as a plain
// number of seconds. Reading that row through the repository gives a zero `DeadTime` and no error.
TEST_F(ApprovalRepo, ReturnCodeEightWritesUnixSecondsThatReadAsNoDeadline) {
  Approval a = Make("ap8");
  a.RetCode = 8;
  Store(a);
  std::string dead;
  ASSERT_TRUE(db_->QueryRowxContext(ctx_, "SELECT dead_time FROM authority_approval WHERE id = 'ap8'").Scan({&dead}));
  // `stoll` stops at the first character that is not a digit, so a text starting with the year
  // 2024 would parse as 2024 and miss the current time by far. The 5 seconds allow for the time
  // between the insert and this check.
  EXPECT_NEAR(std::stoll(dead), Time::Now().Unix(), 5);
  auto got = repo_->GetApprovalById(ctx_, "ap8");
  ASSERT_TRUE(got && got->has_value());
  EXPECT_TRUE((*got)->DeadTime.IsZero());
}

TEST_F(ApprovalRepo, UnknownAndEmptyIdsFindNothingWithoutError) {
  for (const char* id : {"unknown", "", "' OR '1'='1"}) {
    // The row must exist, or a lookup that matched too much would go unnoticed. From the second
    // round on, this stores an id already present, which has to succeed as well.
    Store(Make("ap1"));
    auto got = repo_->GetApprovalById(ctx_, id);
    ASSERT_TRUE(got) << id;
    EXPECT_FALSE(got->has_value()) << id;
  }
}

TEST_F(ApprovalRepo, FiltersSelectAndPagesOrderByDeadline) {
  // The deadline hours are 12, 9, 11 and 10 for a, b, c and d, so the expected order b, d, c, a
  // differs from the order of insertion.
  Approval a = Make("a", 12), b = Make("b", 9), c = Make("c", 11), d = Make("d", 10);
  c.ApplyUser = "bob";
  d.HostName = "pc-2";
  for (const auto& x : {a, b, c, d}) Store(x);
  // With d decided, the pending case has to drop it from the middle of the order and yield b, c,
  // a.
  ASSERT_TRUE(repo_->UpdateApprovalStatus(ctx_, "d", ApprovalStatus::Rejected));

  // Each case gives a filter and the ids it must yield in deadline order. Values within one filter
  // are alternatives, so "bob" or "nobody" finds c, while two filters in one case must both hold.
  // An unset filter puts no limit on the rows.
  struct Case {
    const char* name;
    ApprovalFilter filter;
    std::vector<std::string> ids;
  } cases[] = {
      {"empty", {}, {"b", "d", "c", "a"}},
      {"pending", {.ApprovalStatusFilter = {ApprovalStatus::Pending}}, {"b", "c", "a"}},
      {"applicants", {.ApplyUserFilter = {"bob", "nobody"}}, {"c"}},
      {"hosts", {.HostnameFilter = {"pc-2"}}, {"d"}},
      {"file and carrier", {.FileNameFilter = {"report.pdf"}, .DevTypeFilter = {static_cast<entity::CarrierType>(2)}},
       {"b", "d", "c", "a"}},
      {"other carrier", {.DevTypeFilter = {static_cast<entity::CarrierType>(5)}}, {}},
      {"quote is a value", {.FileNameFilter = {"x') OR ('1'='1"}}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ids(repo_->ListApprovalsByFilter(ctx_, c.filter, Paging{.Offset = 0, .Limit = 20})), c.ids) << c.name;
    // The count takes the same filter but no paging, so it has to equal the full list; the limit
    // of 20 is above the four rows stored.
    auto n = repo_->CountApprovalByFilter(ctx_, c.filter);
    ASSERT_TRUE(n) << c.name;
    EXPECT_EQ(*n, static_cast<int64_t>(c.ids.size())) << c.name;
  }
  // Of b, d, c, a, offset 1 skips b and limit 2 takes d and c.
  EXPECT_EQ(Ids(repo_->ListApprovalsByFilter(ctx_, {}, Paging{.Offset = 1, .Limit = 2})),
            (std::vector<std::string>{"d", "c"}));
  // A limit of 0 switches paging off altogether, offset included: had offset 1 still applied, 3
  // rows would come back and not 4.
  EXPECT_EQ(repo_->ListApprovalsByFilter(ctx_, {}, Paging{.Offset = 1, .Limit = 0})->size(), 4u)
      << "a limit of 0 lists every match";
  EXPECT_EQ(repo_->ListApprovalsByFilter(ctx_, {}, std::nullopt)->size(), 4u);
}

// Twelve rows share one deadline, so the deadline alone can't order them. Pages are fetched by
// separate queries, and without a fixed order among equals a row could turn up on two pages or on
// none.
TEST_F(ApprovalRepo, PagesOfEqualDeadlinesNeitherRepeatNorSkip) {
  for (int i = 0; i < 12; ++i) Store(Make("same-" + std::to_string(100 + i)));
  std::vector<std::string> seen;
  // The offsets are 0, 5 and 10, giving pages of 5, 5 and 2 rows.
  for (uint64_t off = 0; off < 12; off += 5) {
    auto page = Ids(repo_->ListApprovalsByFilter(ctx_, {}, Paging{.Offset = off, .Limit = 5}));
    seen.insert(seen.end(), page.begin(), page.end());
  }
  // `unique` finds only neighbouring duplicates, hence the sort. No duplicate together with a
  // total of 12 means each row was seen once.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
  EXPECT_EQ(seen.size(), 12u);
}

TEST_F(ApprovalRepo, TimeFilterBoundsTheDeadlineWithBoundNumbers) {
  // Written by plain SQL to get deadlines that are small numbers. Against the bounds 100 and 200,
  // 150 lies inside, 250 above and 99 below, so only t1 may match.
  Exec("INSERT INTO authority_approval (id, file_path, apply_reason, full_path, ori_path, is_agree, dead_time) VALUES"
       " ('t1', '', '', '', '', 3, '150'), ('t2', '', '', '', '', 3, '250'), ('t3', '', '', '', '', 3, '99')");
  ApprovalFilter f{.TimeFilter = entity::TimePeriodOption{.Begin = 100, .End = 200}};
  EXPECT_EQ(Ids(repo_->ListApprovalsByFilter(ctx_, f, std::nullopt)), std::vector<std::string>{"t1"});
  EXPECT_EQ(*repo_->CountApprovalByFilter(ctx_, f), 1);
}

// An approval can be decided once. A second update is refused even if it asks for the status
// already stored, and the error is the one for a write that touched no row. An unknown or empty id
// gives the same error, so a caller can't tell the two cases apart from it.
TEST_F(ApprovalRepo, StatusChangesOnlyWhilePending) {
  Store(Make("ap1"));
  ASSERT_TRUE(repo_->UpdateApprovalStatus(ctx_, "ap1", ApprovalStatus::Accepted));
  EXPECT_EQ(Status("ap1"), 6);
  for (auto again : {ApprovalStatus::Rejected, ApprovalStatus::Accepted}) {
    auto r = repo_->UpdateApprovalStatus(ctx_, "ap1", again);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(velk::framework::database::ErrSqlExecuteButNoRowsAffected()));
  }
  EXPECT_EQ(Status("ap1"), 6);
  for (const char* id : {"unknown", ""}) {
    auto r = repo_->UpdateApprovalStatus(ctx_, id, ApprovalStatus::Rejected);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(velk::framework::database::ErrSqlExecuteButNoRowsAffected()));
  }
}

TEST_F(ApprovalRepo, DatabaseFailuresCarryTheirCodes) {
  // Renaming the table away makes the next statements fail in the database itself. A leftover
  // `aa_saved` from a broken run is dropped first, since RENAME fails if its target exists.
  Exec("DROP TABLE IF EXISTS aa_saved; RENAME TABLE authority_approval TO aa_saved");
  auto list = repo_->ListApprovalsByFilter(ctx_, {}, std::nullopt);
  auto count = repo_->CountApprovalByFilter(ctx_, {});
  auto get = repo_->GetApprovalById(ctx_, "x");
  auto update = repo_->UpdateApprovalStatus(ctx_, "x", ApprovalStatus::Accepted);
  // The table goes back before the first ASSERT. A failed ASSERT leaves the test at once and would
  // otherwise leave the table missing for the tests that follow.
  Exec("RENAME TABLE aa_saved TO authority_approval");
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().Is(entity::ServerInternalDatabaseOperatorFailed)) << list.error().Text();
  ASSERT_FALSE(count);
  EXPECT_TRUE(count.error().Is(entity::ServerInternalDatabaseOperatorFailed));
  ASSERT_FALSE(get);
  EXPECT_TRUE(get.error().Is(entity::ServerInternalDatabaseOperatorFailed));
  ASSERT_FALSE(update);
  // A database failure on update must differ from the no-rows error, which means that the approval
  // is unknown or already decided.
  EXPECT_FALSE(update.error().Is(velk::framework::database::ErrSqlExecuteButNoRowsAffected()));
}

// ---- service ----

class FixedIds final : public velk::framework::idgen::IDGenerator {
 public:
  // 36 * 36 + 35 is 1331, which is 1 * 1296 + 0 * 36 + 35 and so the base 36 digits 1, 0 and z.
  // The same id comes back on each call.
  velk::framework::idgen::UUID NextID() override { return {36 * 36 + 35}; }  // "10z"
};

// A repository whose reads and writes can be scripted around the real one.
class ScriptedRepo final : public repository::ApprovalManagementRepository {
 public:
  explicit ScriptedRepo(std::shared_ptr<repository::ApprovalManagementRepository> real) : real_(std::move(real)) {}
  // Makes the read by id fail without asking the real repository; the other calls still reach it.
  bool fail_get = false;
  bool stale_pending = false;  // the read says pending whatever the row holds
  // Counts the attempts to write, including those that the real repository refuses, as it is
  // raised before the call is passed on.
  int updates = 0;

  Status CreateApproval(const velk::Context& c, const Approval& a) override { return real_->CreateApproval(c, a); }
  Result<std::optional<Approval>> GetApprovalById(const velk::Context& c, const std::string& id) override {
    if (fail_get) return velk::Fail(entity::ServerInternalDatabaseOperatorFailed.Err());
    auto r = real_->GetApprovalById(c, id);
    // The result and the optional are both checked before the record is touched. Only the returned
    // copy is changed; the row keeps its status, so a later write still meets the real one.
    if (r && *r && stale_pending) (*r)->ApprovalStatus = ApprovalStatus::Pending;
    return r;
  }
  Result<std::vector<Approval>> ListApprovalsByFilter(const velk::Context& c, const ApprovalFilter& f,
                                                      const std::optional<Paging>& p) override {
    return real_->ListApprovalsByFilter(c, f, p);
  }
  Result<int64_t> CountApprovalByFilter(const velk::Context& c, const ApprovalFilter& f) override {
    return real_->CountApprovalByFilter(c, f);
  }
  Status UpdateApprovalStatus(const velk::Context& c, const std::string& id, ApprovalStatus s) override {
    ++updates;
    return real_->UpdateApprovalStatus(c, id, s);
  }

 private:
  std::shared_ptr<repository::ApprovalManagementRepository> real_;
};

// Puts the service on top of the same database. Calls on `repo_` go past both the service and the
// script, which lets a test place a decision the service has not seen, while `scripted_` steers
// what the service reads.
class ApprovalService : public ApprovalRepo {
 protected:
  void SetUp() override {
    // The base must run first: it empties the table and creates the `repo_` that is wrapped next.
    ApprovalRepo::SetUp();
    scripted_ = std::make_shared<ScriptedRepo>(repo_);
    svc_ = velk::service::NewApprovalManagementService(std::make_shared<FixedIds>(), scripted_);
  }
  std::shared_ptr<ScriptedRepo> scripted_;
  std::shared_ptr<velk::service::ApprovalManagementService> svc_;
};

TEST_F(ApprovalService, ADecisionIsTakenOnceThenRefused) {
  Store(Make("ap1"));
  ASSERT_TRUE(svc_->UpdateApprovalStatus(ctx_, "ap1", ApprovalStatus::Accepted));
  EXPECT_EQ(Status("ap1"), 6);
  for (auto again : {ApprovalStatus::Accepted, ApprovalStatus::Rejected}) {
    auto r = svc_->UpdateApprovalStatus(ctx_, "ap1", again);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(entity::ApprovalStatusCanNotUpdate));
  }
  EXPECT_EQ(Status("ap1"), 6);
  // One write for three requests shows that the two later ones were refused on the status read,
  // before any update was tried.
  EXPECT_EQ(scripted_->updates, 1) << "a decided approval is not written again";
}

TEST_F(ApprovalService, UnknownOrUnreadableApprovalsAreNotFound) {
  auto unknown = svc_->UpdateApprovalStatus(ctx_, "unknown", ApprovalStatus::Rejected);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().Is(entity::ApprovalNotExist));
  Store(Make("ap1"));
  // A failed read is answered like a missing approval, although the row is there. The decision
  // must then not be written, so the row is still 3, pending.
  scripted_->fail_get = true;
  auto unreadable = svc_->UpdateApprovalStatus(ctx_, "ap1", ApprovalStatus::Rejected);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().Is(entity::ApprovalNotExist));
  EXPECT_EQ(Status("ap1"), 3);
}

TEST_F(ApprovalService, ADecisionThatLostTheRaceAfterItsReadIsRefused) {
  Store(Make("ap1"));
  // Goes through `repo_`, so the rejection is stored before the service is asked. The service then
  // reads pending, tries its update and finds no pending row. That outcome must come back as the
  // refusal for a decided approval, and the stored 4 must stay.
  ASSERT_TRUE(repo_->UpdateApprovalStatus(ctx_, "ap1", ApprovalStatus::Rejected));
  scripted_->stale_pending = true;  // as if read just before the other decision landed
  auto r = svc_->UpdateApprovalStatus(ctx_, "ap1", ApprovalStatus::Accepted);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(entity::ApprovalStatusCanNotUpdate)) << r.error().Text();
  EXPECT_EQ(Status("ap1"), 4);
}

// Six threads decide one fresh approval in each of ten rounds, three accepting and three
// rejecting. Whoever comes second may be stopped at the read or at the write, but both must give
// the same refusal, so the counts are 1, 5 and 0.
TEST_F(ApprovalService, ConcurrentDecisionsOnOnePendingApprovalLetExactlyOneThrough) {
  for (int round = 0; round < 10; ++round) {
    const std::string id = "race-" + std::to_string(round);
    Store(Make(id));
    std::atomic<int> ok{0}, refused{0}, other{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
      // `i` is captured by value because the loop changes it while the threads run. The rest is
      // shared by reference, with atomic counters, and the checks are left to the main thread.
      threads.emplace_back([&, i] {
        auto r = svc_->UpdateApprovalStatus(ctx_, id, i % 2 ? ApprovalStatus::Accepted : ApprovalStatus::Rejected);
        if (r) ++ok;
        else if (r.error().Is(entity::ApprovalStatusCanNotUpdate)) ++refused;
        else ++other;
      });
    }
    // All threads must be joined before the counters are read and before `id` and the counters go
    // out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 1) << id;
    EXPECT_EQ(refused.load(), 5) << id;
    EXPECT_EQ(other.load(), 0) << id;
  }
}

TEST_F(ApprovalService, ListTotalCountsEveryMatchNotThePage) {
  // `i % 20` keeps the hour between 0 and 19, so it is valid for all 25 rows; the last five share
  // their deadline with the first five.
  for (int i = 0; i < 25; ++i) Store(Make("ap" + std::to_string(100 + i), i % 20));
  Store(Make("decided"));
  ASSERT_TRUE(repo_->UpdateApprovalStatus(ctx_, "decided", ApprovalStatus::Accepted));
  ApprovalFilter pending{.ApprovalStatusFilter = {ApprovalStatus::Pending}};
  auto r = svc_->ListApprovalsByFilter(ctx_, pending, Paging{.Offset = 0, .Limit = 10});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first.size(), 10u);
  EXPECT_EQ(r->second, 25);
  // Without a filter the decided row counts too: 26 in total, of which offset 20 leaves 6 for the
  // page.
  auto all = svc_->ListApprovalsByFilter(ctx_, std::nullopt, Paging{.Offset = 20, .Limit = 10});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->first.size(), 6u);
  EXPECT_EQ(all->second, 26);
}

TEST_F(ApprovalService, CreateMakesAnIdWhenNoneIsGivenAndReadsUnixSeconds) {
  entity::CreateApprovalDTO dto;
  // Times arrive as text holding Unix seconds. Text that is no number is not refused but becomes
  // second 0.
  dto.ApplyTime = "abc";
  dto.DeadTime = "1700000000";
  dto.ApplyUser = "carol";
  dto.FilePath = "/tmp/x";
  dto.FileName = "x";
  dto.DevType = 3;
  auto a = svc_->CreateApproval(ctx_, dto);
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->ID, "10z");
  // The service fills the id into the caller's object, so `dto` must be a variable the caller
  // keeps; passing it again would use the same id.
  EXPECT_EQ(dto.UUID, "10z") << "the id used is written back";
  EXPECT_EQ(a->ApplyTime.Unix(), 0);
  EXPECT_EQ(a->DeadTime.Unix(), 1700000000);
  EXPECT_EQ(Status("10z"), 3);
  auto read = svc_->GetApprovalById(ctx_, "10z");
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ((*read)->DeadTime.Unix(), 1700000000);
  EXPECT_EQ((*read)->FileLocalFullPath, "/tmp/x");

  // A given id wins over the generator, which would have answered "10z" again.
  dto.UUID = "given";
  auto b = svc_->CreateApproval(ctx_, dto);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->ID, "given");
}

}  // namespace
