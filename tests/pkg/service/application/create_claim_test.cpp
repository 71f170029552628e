// The claims of creates in `create_claim`, over this process's database: two tables of claims
// stand for two server processes.
#include "pkg/service/application/create_claim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "framework/context/stop.h"
#include "framework/database/database.h"
#include "framework/logger/operation_log.h"
#include "pkg/service/application/claim_keeper.h"
#include "pkg/service/application/creation_lock.h"
#include "pkg/service/application/take_backs.h"
#include "tests/framework/database/db_test_support.h"
#include "tests/support/mysql/private_server.h"
#include "tests/support/mysql/tcp_relay.h"
#include "tests/support/mysql/test_database.h"
#include "tests/support/net/ports.h"

// Allocation that fails on demand, on this thread only: the Nth allocation from now throws.
namespace {
thread_local int fail_allocation_in = 0;

void* Allocate(std::size_t n) {
  if (fail_allocation_in > 0 && --fail_allocation_in == 0) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using namespace std::chrono_literals;
using velk::service::ClaimKeeper;
using velk::service::ClaimLease;
using velk::service::ClaimTable;
using velk::service::PendingWrites;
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
    int settled = 0;
    bool unanswered = false;
    auto st = t.Write(
        velk::Context::Background(), names, owner,
        [v](const std::shared_ptr<db::ExtContext>& ext) -> velk::Status {
          auto r = ext->ExecContext(velk::Context::Background(), "INSERT INTO claim_scratch VALUES (?)", {v});
          if (!r) return velk::Fail(r.error());
          return {};
        },
        [&settled] { ++settled; }, unanswered);
    EXPECT_EQ(settled, 1) << "an answered write is final at once";
    EXPECT_FALSE(unanswered);
    return st;
  }
  static bool Sql(const std::string& sql) { return velk::test::mysql::TestDatabase::Shared().Exec(sql).has_value(); }
  // A row as some create left it: `seconds` from now until it lapses (negative: lapsed).
  static bool Row(const std::string& name, const std::string& owner, const std::string& process, int seconds) {
    return Sql("INSERT INTO create_claim (name, owner, process, expires_at) VALUES ('" + name + "', '" + owner +
               "', '" + process + "', UTC_TIMESTAMP(3) + INTERVAL " + std::to_string(seconds) + " SECOND)");
  }
  // Seconds until the row lapses; none when there is no row.
  std::optional<double> Left(const std::string& name) {
    double left = 0;
    auto st = db_->QueryRowxContext(velk::Context::Background(),
                                    "SELECT TIMESTAMPDIFF(MICROSECOND, UTC_TIMESTAMP(3), expires_at) / 1e6 FROM "
                                    "create_claim WHERE name = ?",
                                    {name})
                  .Scan({&left});
    if (!st) return std::nullopt;
    return left;
  }
  int64_t Rows() {
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRowxContext(velk::Context::Background(), "SELECT COUNT(*) FROM create_claim").Scan({&n}));
    return n;
  }
  // Whether `holds` comes true within `limit`.
  static bool Within(std::chrono::seconds limit, const std::function<bool()>& holds) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // A running create's claim on `value`, as the keeper knows it: taken now and renewed from then
  // on (no lease when it could not be taken), and its names.
  struct Claim {
    std::shared_ptr<ClaimLease> lease;
    std::vector<std::string> names;
  };
  Claim Claimed(ClaimTable& t, ClaimKeeper& keeper, const std::string& value) {
    auto lease = keeper.Open();
    auto names = Names(t, {{"k.", {value}}});
    const auto sent = std::chrono::steady_clock::now();
    if (Take(t, names, lease->Owner()).size() != names.size()) return {nullptr, names};
    lease->Renewed(sent);
    lease->Holds(names);
    return {lease, names};
  }
  // The context of a request that has answered: it has ended.
  static velk::Context Answered() {
    velk::framework::context::CancelFunc cancel;
    auto ctx = velk::Context::Background().WithCancel(&cancel);
    cancel();
    return ctx;
  }
  // A handle on the test database through `relay`, with at most `connections` in its pool (0: as
  // configured).
  static std::shared_ptr<db::DB> Through(const velk::test::mysql::TcpRelay& relay, uint64_t connections = 0,
                                         std::chrono::seconds timeout = 30s) {
    auto cfg = velk::test::mysql::TestDatabase::Shared().Config();
    cfg.Port = relay.Port();
    // A far database on a loaded machine: a statement's answer may take a while.
    cfg.Timeout = timeout;
    if (connections > 0) cfg.Conn.Maximum = connections;
    auto h = db::NewDatabase(cfg);
    EXPECT_TRUE(h) << h.error().Text();
    return h ? *h : nullptr;
  }
  static velk::test::mysql::TcpRelay Relay() {
    const auto& server = velk::test::mysql::TestDatabase::Shared().server();
    return velk::test::mysql::TcpRelay(server.host, server.port);
  }

  // Creates that keep every connection of a pool busy: `n` threads running `statement` on `db` one
  // after another until the object goes, each calling `after` (if given) once a statement is done.
  class Busy {
   public:
    Busy(std::shared_ptr<db::DB> db, int n, std::string statement, std::function<void()> after = nullptr) {
      for (int i = 0; i < n; ++i)
        threads_.emplace_back([this, db, statement, after] {
          while (!done_) {
            velk::framework::context::CancelFunc cancel;
            auto r = db->ExecContext(velk::Context::Background().WithTimeout(60s, &cancel), statement);
            if (cancel) cancel();
            if (after) after();
            if (r) continue;
            std::lock_guard lk(mu_);
            ++failed_;
            failure_ = r.error().Text();
          }
        });
    }
    ~Busy() { Stop(); }
    void Stop() {
      done_ = true;
      for (auto& t : threads_)
        if (t.joinable()) t.join();
    }
    // Statements that failed, and why the last did.
    int Failed() {
      std::lock_guard lk(mu_);
      return failed_;
    }
    std::string Failure() {
      std::lock_guard lk(mu_);
      return failure_;
    }

   private:
    std::atomic<bool> done_{false};
    std::vector<std::thread> threads_;
    std::mutex mu_;
    int failed_ = 0;
    std::string failure_;
  };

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
  ASSERT_TRUE(Sql("UPDATE create_claim SET expires_at = UTC_TIMESTAMP(3) - INTERVAL 1 SECOND"));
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

// A write whose last step in the transaction (its claim's own renewal) fails commits nothing, also
// where its own statements went through: that failure may have ended the transaction already.
TEST_F(CreateClaims, AWriteWhoseLastStepFailsStoresNothing) {
  ClaimTable a(db_);
  const auto names = Names(a, {{"k.", {"last"}}});
  const std::string owner = a.NewOwner();
  ASSERT_EQ(Take(a, names, owner).size(), 1u);
  int settled = 0;
  bool unanswered = false;
  auto st = a.Write(
      velk::Context::Background(), names, owner,
      [](const std::shared_ptr<db::ExtContext>& ext) -> velk::Status {
        auto r = ext->ExecContext(velk::Context::Background(), "INSERT INTO claim_scratch VALUES (8)");
        if (!r) return velk::Fail(r.error());
        return {};
      },
      [&settled] { ++settled; }, unanswered, nullptr,
      [](db::ExtContext&) -> velk::Status { return velk::Fail("the renewal failed"); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "the renewal failed");
  EXPECT_EQ(settled, 1) << "a rollback is final at once";
  EXPECT_FALSE(unanswered);
  EXPECT_EQ(Stored(8), 0);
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
  int settled = 0;
  bool unanswered = false;
  auto st = a.Write(
      ctx, names, owner,
      [&](const std::shared_ptr<db::ExtContext>& ext) -> velk::Status {
        auto r = ext->ExecContext(ctx, "INSERT INTO claim_scratch VALUES (6)");
        if (!r) return velk::Fail(r.error());
        ctx.Wait();
        return {};
      },
      [&settled] { ++settled; }, unanswered);
  if (cancel) cancel();
  EXPECT_FALSE(st);
  EXPECT_EQ(settled, 1) << "a rollback is final at once";
  EXPECT_FALSE(unanswered);
  EXPECT_EQ(Stored(6), 0);
}

// A claim is confirmed (and given a full lease) only while every row is still the owner's: one
// taken over or removed once lapsed means another create may have worked on the name meanwhile. A
// row that lapsed but that nobody took is still the owner's.
TEST_F(CreateClaims, ExtendConfirmsOnlyAClaimNobodyElseHeldMeanwhile) {
  static const std::string kLapse = "UPDATE create_claim SET expires_at = UTC_TIMESTAMP(3) - INTERVAL 1 SECOND";
  struct Case {
    const char* what;
    std::function<void(ClaimTable& other, const std::vector<std::string>& names)> meanwhile;
    bool held;
  };
  const Case cases[] = {
      {"untouched", [](ClaimTable&, const auto&) {}, true},
      {"lapsed, nobody took it", [](ClaimTable&, const auto&) { ASSERT_TRUE(Sql(kLapse)); }, true},
      {"taken over once lapsed",
       [this](ClaimTable& other, const auto& names) {
         ASSERT_TRUE(Sql(kLapse));
         EXPECT_EQ(Take(other, {names[1]}, other.NewOwner()).size(), 1u);
       },
       false},
      {"removed once lapsed",
       [](ClaimTable& other, const auto&) {
         ASSERT_TRUE(Sql(kLapse));
         auto removed = other.RemoveExpired(velk::Context::Background());
         ASSERT_TRUE(removed) << removed.error().Text();
         EXPECT_EQ(*removed, 2u);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Sql("DELETE FROM create_claim"));
    ClaimTable a(db_), b(db_);
    const auto names = Names(a, {{"k.", {"x"}}, {"k.", {"y"}}});
    const std::string owner = a.NewOwner();
    ASSERT_EQ(Take(a, names, owner).size(), 2u);
    c.meanwhile(b, names);
    // Twice at once: the second finds the rows as well, though their expiry hardly moves.
    for (int i = 0; i < 2; ++i) {
      auto held = a.Extend(velk::Context::Background(), names, owner);
      ASSERT_TRUE(held) << held.error().Text();
      EXPECT_EQ(*held, c.held);
    }
    if (c.held) {
      for (const auto& n : names) EXPECT_GT(Left(n).value_or(0), 29.0);
    }
  }
}

// Renewals reach the named creates of this process only; removals of lapsed rows reach every
// process's and no live one.
TEST_F(CreateClaims, RenewalsReachRunningCreatesAndRemovalsLapsedRowsOnly) {
  ClaimTable a(db_);
  const std::string running = a.NewOwner(), ended = a.NewOwner();
  ASSERT_TRUE(Row("running", running, a.Process(), 2));
  ASSERT_TRUE(Row("ended", ended, a.Process(), 2));
  ASSERT_TRUE(Row("other", "other.1", "other", 2));
  const auto renewed = a.Renew(std::vector<velk::service::HeldNames>{{running, {"running"}}},
                               std::chrono::steady_clock::now() + 5s);
  ASSERT_EQ(renewed.size(), 1u);
  ASSERT_TRUE(renewed[0]);
  EXPECT_GT(Left("running").value_or(0), 29.0);
  EXPECT_LT(Left("ended").value_or(99), 3.0);
  EXPECT_LT(Left("other").value_or(99), 3.0);

  ASSERT_TRUE(Row("lapsed-here", a.NewOwner(), a.Process(), -1));
  ASSERT_TRUE(Row("lapsed-there", "gone.1", "gone", -5));
  auto removed = a.RemoveExpired(velk::Context::Background());
  ASSERT_TRUE(removed) << removed.error().Text();
  EXPECT_EQ(*removed, 2u);
  EXPECT_FALSE(Left("lapsed-here"));
  EXPECT_FALSE(Left("lapsed-there"));
  EXPECT_EQ(Rows(), 3);
}

// The keeper renews the claims of running creates at each turn (and their leases with them), not
// a row this process left behind, and removes lapsed rows of any process.
TEST_F(CreateClaims, TheKeeperRenewsRunningCreatesOnlyAndRemovesLapsedRows) {
  ClaimTable a(db_);
  ClaimKeeper keeper(a);
  const auto sent = std::chrono::steady_clock::now();
  const auto [lease, names] = Claimed(a, keeper, "kept");
  ASSERT_TRUE(lease);
  ASSERT_TRUE(Row("left", a.NewOwner(), a.Process(), 3));
  ASSERT_TRUE(Row("dead", "gone.1", "gone", -1));
  EXPECT_TRUE(Within(15s, [&] { return !Left("left") && !Left("dead"); })) << "lapsed rows are removed";
  EXPECT_GT(Left(names[0]).value_or(0), 20.0) << "the running create's claim is renewed";
  EXPECT_GT(*lease->HeldUntil(), sent + velk::service::kClaimLease) << "and its lease with it";
  keeper.Close(lease);
}

// The rows of a create that ended with a write whose outcome is not final stay until it is, and
// go at once then.
TEST_F(CreateClaims, RowsOfAnEndedCreateGoOnceItsWritesAreFinal) {
  ClaimTable a(db_);
  ClaimKeeper keeper(a);
  auto lease = keeper.Open();
  const auto names = Names(a, {{"k.", {"doubt"}}});
  ASSERT_EQ(Take(a, names, lease->Owner()).size(), 1u);
  auto writes = std::make_shared<PendingWrites>();
  auto settle = writes->Begin().settled;
  keeper.Close(lease);
  keeper.ReleaseOnceSettled(names, lease->Owner(), writes);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(Left(names[0])) << "kept while the write may still land";
  settle();
  EXPECT_TRUE(Within(2s, [&] { return !Left(names[0]); }));
}

// A write that holds its create's rows locked for longer than a renewal's statement may wait (a
// long batch) holds up neither the renewal of the other creates' claims nor loses its own: the
// keeper leaves its rows to it, and it gives them their lease before it commits.
TEST_F(CreateClaims, ALongWriteKeepsItsClaimAndHoldsUpNoOtherRenewal) {
  const auto started = std::chrono::steady_clock::now();
  auto locks = std::make_shared<velk::service::CreationLocks>(db_);
  auto writing = locks->Acquire(velk::Context::Background(), {{"k.", {"long"}}});
  ASSERT_TRUE(writing) << writing.error().Text();
  auto waiting = locks->Acquire(velk::Context::Background(), {{"k.", {"other"}}});
  ASSERT_TRUE(waiting) << waiting.error().Text();
  ClaimTable names(db_);
  const auto long_name = Names(names, {{"k.", {"long"}}})[0];
  const auto other_name = Names(names, {{"k.", {"other"}}})[0];

  // Past the keeper's first turn (a renewal after 10 s) and the 5 s its statement may wait.
  const auto write_for = velk::service::kClaimRenewal + velk::service::kClaimStatement + 1s;
  std::thread write([&] {
    auto st = (*writing)->Write(velk::Context::Background(), [&](const std::shared_ptr<db::ExtContext>& ext) {
      auto r = ext->ExecContext(velk::Context::Background(), "INSERT INTO claim_scratch VALUES (7)");
      if (!r) return velk::Status(velk::Fail(r.error()));
      std::this_thread::sleep_until(started + write_for);
      return velk::Status{};
    });
    EXPECT_TRUE(st) << st.error().Text();
  });
  std::this_thread::sleep_until(started + velk::service::kClaimRenewal + 2s);
  const auto other_left = Left(other_name);
  write.join();
  const auto long_left = Left(long_name);

  EXPECT_GT(other_left.value_or(0), 25.0) << "the other create's claim was renewed meanwhile";
  EXPECT_GT(long_left.value_or(0), 25.0) << "the long write's claim runs a full lease from its commit";
  EXPECT_EQ(Stored(7), 1);
}

// A batch's write holds its claim's rows while other creates' rows lie between them on the table's
// key, and the table's statistics say it is small (a scan then looks cheaper than the key): the
// renewal of a batch waiting for its turn to write, the claim of new names, and the removals of an
// ended create's rows and of lapsed ones each go through at once rather than wait for the write.
TEST_F(CreateClaims, AWritingBatchHoldsUpNoOtherCreatesClaimRenewalOrRemoval) {
  // The statistics of the empty table, kept while its rows come.
  ASSERT_TRUE(Sql("ALTER TABLE create_claim STATS_AUTO_RECALC = 0; ANALYZE TABLE create_claim"));
  struct Restore {
    ~Restore() { Sql("ALTER TABLE create_claim STATS_AUTO_RECALC = DEFAULT; ANALYZE TABLE create_claim"); }
  } restore;
  struct Case {
    const char* what;
    size_t writing, waiting;  // the rows of the batch writing, and of one waiting to write
  };
  constexpr size_t kOthers = 10;  // rows of an ended create, lapsed rows, and names not yet claimed
  for (const Case& c : {Case{"a batch of 300 beside one of 1,100", 300, 1100}, Case{"a small table", 40, 8}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Sql("DELETE FROM create_claim"));
    ClaimTable t(db_);
    const std::string writer = t.NewOwner(), waiter = t.NewOwner();
    // Every role's names in turn along the key, so that each lies beside the others'.
    std::vector<std::string> writing, waiting, ended, lapsed, fresh;
    std::vector<std::pair<std::vector<std::string>*, size_t>> roles{
        {&writing, c.writing}, {&waiting, c.waiting}, {&ended, kOthers}, {&lapsed, kOthers}, {&fresh, kOthers}};
    for (size_t i = 0, placed = 0; placed < c.writing + c.waiting + 3 * kOthers; ++i) {
      auto& [names, quota] = roles[i % roles.size()];
      if (names->size() >= quota) continue;
      names->push_back(fmt::format("r-{:06}", i));
      ++placed;
    }
    auto insert = [&](const std::vector<std::string>& names, const std::string& owner, int seconds) {
      std::string sql = "INSERT INTO create_claim (name, owner, process, expires_at) VALUES ";
      for (size_t i = 0; i < names.size(); ++i)
        sql += fmt::format("{}('{}', '{}', '{}', UTC_TIMESTAMP(3) + INTERVAL {} SECOND)", i > 0 ? ", " : "",
                           names[i], owner, t.Process(), seconds);
      return Sql(sql);
    };
    // The waiting batch's lease runs out in 10 s unless renewed.
    ASSERT_TRUE(insert(writing, writer, 30) && insert(waiting, waiter, 10) && insert(ended, "ended", 30) &&
                insert(lapsed, "lapsed", -5));

    std::promise<void> locked, release;
    std::shared_future<void> released = release.get_future().share();
    std::thread write([&] {
      bool unanswered = false;
      auto st = t.Write(
          velk::Context::Background().WithTimeout(60s), writing, writer,
          [&](const std::shared_ptr<db::ExtContext>&) -> velk::Status {
            locked.set_value();
            released.wait();
            return {};
          },
          [] {}, unanswered);
      EXPECT_TRUE(st) << st.error().Text();
    });
    struct Join {
      std::promise<void>& release;
      std::thread& write;
      ~Join() {
        release.set_value();
        write.join();
      }
    } join{release, write};
    ASSERT_EQ(locked.get_future().wait_for(30s), std::future_status::ready);

    velk::Error err;
    const auto within = [&] { return std::chrono::steady_clock::now() + 10s; };
    struct Step {
      const char* what;
      std::function<bool()> done;
    };
    const Step steps[] = {
        {"the waiting batch's renewal",
         [&] {
           const std::vector<velk::service::HeldNames> held{{waiter, waiting}};
           const auto got = t.Renew(held, within(), &err);
           return got[0].has_value() && Left(waiting.front()).value_or(0) > 20 && Left(waiting.back()).value_or(0) > 20;
         }},
        {"a claim of new names", [&] { return Take(t, fresh, t.NewOwner()).size() == fresh.size(); }},
        {"the removal of an ended create's rows",
         [&] {
           const std::vector<velk::service::HeldNames> held{{"ended", ended}};
           return t.Remove(held, within(), &err).empty();
         }},
        {"the removal of lapsed rows",
         [&] {
           auto removed = t.RemoveExpired(velk::Context::Background().WithTimeout(velk::service::kClaimStatement));
           if (!removed) err = removed.error();
           return removed && *removed == kOthers;
         }},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.what);
      err = {};
      const auto start = std::chrono::steady_clock::now();
      EXPECT_TRUE(step.done()) << (err ? err.Text() : "");
      EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    }
  }
}

// A batch's claim of thousands of names beside small creates, on a link where every round trip
// takes 10 ms longer: the keeper's turn renews every claim, the batch's as well, and the others'
// whatever the batch's statements take.
TEST_F(CreateClaims, ABatchOfManyNamesOnASlowLinkCostsNoOtherClaimItsRenewal) {
  constexpr int kBatchNames = 17800;
  constexpr int kSmall = 6;
  auto& shared = velk::test::mysql::TestDatabase::Shared();
  velk::test::mysql::TcpRelay relay(shared.server().host, shared.server().port);
  ASSERT_TRUE(relay.ok());
  auto cfg = shared.Config();
  cfg.Port = relay.Port();
  auto slow = db::NewDatabase(cfg);
  ASSERT_TRUE(slow) << slow.error().Text();
  ClaimTable table(*slow);
  ClaimKeeper keeper(table);
  // The batch's owner comes first among the owners.
  auto batch = keeper.Open();
  std::vector<std::shared_ptr<ClaimLease>> small;
  for (int i = 0; i < kSmall; ++i) small.push_back(keeper.Open());

  // The rows as their creates took them, written over the fast link.
  const auto taken = std::chrono::steady_clock::now();
  std::vector<std::string> names;
  for (int i = 0; i < kBatchNames; ++i) names.push_back("batch-" + std::to_string(i));
  auto row = [&](const std::string& name, const std::string& owner) {
    return "('" + name + "', '" + owner + "', '" + table.Process() + "', UTC_TIMESTAMP(3) + INTERVAL 30 SECOND)";
  };
  for (size_t from = 0; from < names.size(); from += 1000) {
    std::string sql = "INSERT INTO create_claim (name, owner, process, expires_at) VALUES ";
    for (size_t i = from; i < std::min(names.size(), from + 1000); ++i)
      sql += (i > from ? ", " : "") + row(names[i], batch->Owner());
    ASSERT_TRUE(Sql(sql));
  }
  batch->Renewed(taken);
  batch->Holds(names);
  for (int i = 0; i < kSmall; ++i) {
    ASSERT_TRUE(Sql("INSERT INTO create_claim (name, owner, process, expires_at) VALUES " +
                    row("small-" + std::to_string(i), small[i]->Owner())));
    small[i]->Renewed(taken);
    small[i]->Holds({"small-" + std::to_string(i)});
  }
  relay.Delay(10ms);

  // Renewed by the first turn (at 10 s); the second comes 10 s later.
  const auto renewed = [&](const std::shared_ptr<ClaimLease>& l) {
    return *l->HeldUntil() > taken + velk::service::kClaimLease + 5s;
  };
  const bool all = Within(velk::service::kClaimRenewal + 9s, [&] {
    return renewed(batch) && std::all_of(small.begin(), small.end(), renewed);
  });
  int small_renewed = 0;
  for (const auto& l : small) small_renewed += renewed(l) ? 1 : 0;
  EXPECT_TRUE(all) << "renewed in time: the batch " << renewed(batch) << ", the small creates " << small_renewed
                   << " of " << kSmall;
  for (int i = 0; i < kSmall; ++i) EXPECT_GT(Left("small-" + std::to_string(i)).value_or(0), 20.0) << i;
  int64_t behind = -1;
  EXPECT_TRUE(db_->QueryRowxContext(velk::Context::Background(),
                                    "SELECT COUNT(*) FROM create_claim WHERE owner = ? AND expires_at < "
                                    "UTC_TIMESTAMP(3) + INTERVAL 20 SECOND",
                                    {batch->Owner()})
                  .Scan({&behind}));
  EXPECT_EQ(behind, 0) << "of the batch's rows not renewed";
  keeper.Close(batch);
  for (const auto& l : small) keeper.Close(l);
}

// A take-back that throws ends neither the process nor its owner: it is logged, and its claim is
// left to lapse, its row renewed no more and its name held here until then.
TEST_F(CreateClaims, ATakeBackThatThrowsLeavesItsClaimToLapse) {
  auto locks = std::make_shared<velk::service::CreationLocks>(db_);
  ClaimTable names(db_);
  const auto name = Names(names, {{"k.", {"throws"}}})[0];
  std::atomic<bool> ran{false};
  {
    velk::service::TakeBacks take_backs;
    auto lock = locks->Acquire(velk::Context::Background(), {{"k.", {"throws"}}});
    ASSERT_TRUE(lock) << lock.error().Text();
    const auto answered = Answered();
    const velk::framework::logger::OperationLog log(answered, "CreateThrows");
    take_backs.Run(answered, log, std::move(*lock), "takeBackThrows",
                   [&](const velk::framework::logger::OperationLog&, velk::service::CreationLock&) {
                     ran = true;
                     throw std::runtime_error("unforeseen");
                   });
  }
  EXPECT_TRUE(ran);
  EXPECT_GT(Left(name).value_or(0), 20.0) << "the claim's row stays until it lapses";
  velk::framework::context::CancelFunc cancel;
  auto next =
      locks->Acquire(velk::Context::Background().WithTimeout(std::chrono::milliseconds(500), &cancel), {{"k.", {"throws"}}});
  if (cancel) cancel();
  EXPECT_FALSE(next) << "the next create of the name waits for the lapse";
}

// An answered create's claim ends in this process once its lease has passed, and only then; a
// running create's never does here. Once ended, nothing renews it.
TEST_F(CreateClaims, OnlyAnAnsweredCreatesLapsedClaimIsRevoked) {
  const auto now = std::chrono::steady_clock::now();
  struct Case {
    const char* what;
    bool answered;
    std::chrono::seconds renewed_ago;
    bool revoked;
  };
  const Case cases[] = {
      {"running, lapsed", false, velk::service::kClaimLease + 1s, false},
      {"answered, held", true, 1s, false},
      {"answered, lapsed", true, velk::service::kClaimLease + 1s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClaimLease lease("owner");
    lease.Renewed(now - c.renewed_ago);
    if (c.answered) lease.Answered();
    EXPECT_EQ(lease.Revoke(now), c.revoked);
    EXPECT_EQ(lease.Revoked(), c.revoked);
    lease.Renewed(now);
    EXPECT_EQ(*lease.HeldUntil() < now, c.revoked) << "renewed after the revocation";
  }
}

// The rows of several owners go in one statement, each only where it is still its owner's.
TEST_F(CreateClaims, RemovalsReachEachOwnersOwnRowsOnly) {
  ClaimTable a(db_);
  const std::string one = a.NewOwner(), two = a.NewOwner();
  ASSERT_TRUE(Row("one-a", one, a.Process(), 20));
  ASSERT_TRUE(Row("one-b", one, a.Process(), 20));
  ASSERT_TRUE(Row("two-a", two, a.Process(), 20));
  ASSERT_TRUE(Row("taken-over", "other.1", "other", 20));
  const std::vector<velk::service::HeldNames> held{{one, {"one-a", "one-b"}}, {two, {"two-a", "taken-over"}}};
  EXPECT_TRUE(a.Remove(held, std::chrono::steady_clock::now() + 5s).empty());
  EXPECT_EQ(Rows(), 1);
  EXPECT_TRUE(Left("taken-over")) << "another owner's row stays";
  // Nothing goes past the stop: every row is answered as left.
  ASSERT_TRUE(Row("one-a", one, a.Process(), 20));
  const auto left = a.Remove(held, std::chrono::steady_clock::now());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].owner, one);
  EXPECT_EQ(left[0].names.size(), 2u);
  EXPECT_TRUE(Left("one-a"));
}

// A batch whose names take longer than a lease to claim, its link slowed by a relay: every name
// keeps its claim from the moment it was taken (the renewals reach it at once), so a create of the
// first one on another server waits until the batch has them all.
TEST_F(CreateClaims, ALongClaimRenewsEveryNameFromTheMomentItIsTaken) {
  constexpr int kNames = 64 * 56;
  auto relay = Relay();
  ASSERT_TRUE(relay.ok());
  auto slow = Through(relay);
  ASSERT_TRUE(slow);
  auto here = std::make_shared<velk::service::CreationLocks>(slow);
  auto there = std::make_shared<velk::service::CreationLocks>(db_);
  std::vector<CreationKey> keys;
  for (int i = 0; i < kNames; ++i) keys.push_back({"k.", {"phase-" + std::to_string(i)}});
  ClaimTable table(db_);
  const auto names = Names(table, keys);
  ASSERT_EQ(names.size(), keys.size());
  // A create claims its names in their order: the least first.
  const auto first = static_cast<size_t>(std::min_element(names.begin(), names.end()) - names.begin());

  std::atomic<bool> done{false};
  velk::Result<std::unique_ptr<velk::service::CreationLock>> batch = velk::Fail("not claimed");
  std::thread claim([&] {
    velk::framework::context::CancelFunc cancel;
    batch = here->Acquire(velk::Context::Background().WithTimeout(180s, &cancel), keys);
    if (cancel) cancel();
    done = true;
  });
  // Its names were read over the fast link; its claims go over the slow one from the first row on.
  const bool started = Within(30s, [&] { return Left(names[first]).has_value() || done; });
  relay.Delay(250ms);
  const auto taken = std::chrono::steady_clock::now();
  double least = 99;
  int went_ahead = 0;
  while (!done) {
    if (auto left = Left(names[first])) least = std::min(least, *left);
    // A lease after it was taken: a claim not renewed since would have lapsed.
    if (std::chrono::steady_clock::now() < taken + velk::service::kClaimLease + 1s) {
      std::this_thread::sleep_for(500ms);
      continue;
    }
    velk::framework::context::CancelFunc cancel;
    auto other = there->Acquire(velk::Context::Background().WithTimeout(300ms, &cancel), {keys[first]});
    if (cancel) cancel();
    if (other) ++went_ahead;
  }
  claim.join();
  const auto phase = std::chrono::steady_clock::now() - taken;
  EXPECT_TRUE(started);
  ASSERT_TRUE(batch) << batch.error().Text();
  // Its server knows the claim to hold, as its renewals went: its backend call goes without
  // confirming thousands of names over the slow link first.
  auto call = (*batch)->Call(velk::Context::Background());
  EXPECT_TRUE(call) << call.error().Text();
  relay.Delay(0ms);
  EXPECT_GT(phase, velk::service::kClaimLease + 2s) << "the claim outlasted a lease";
  // A renewal turn may fail on a loaded machine; one lapsed claim is below zero.
  EXPECT_GT(least, 2.0) << "the least lease left of the first name";
  EXPECT_EQ(went_ahead, 0) << "another server's create of a name the batch held went ahead";
  std::cout << "claimed in " << std::chrono::duration_cast<std::chrono::milliseconds>(phase).count()
            << " ms, least lease left " << least << " s\n";
}

// Creates queued for every connection of a small pool on a slow link for longer than a lease, one of
// them waiting to read its claim's rows back (its statement held on the way): its claim is renewed
// from the moment its rows exist, another server's create of its name waits, a lapsed row of a dead
// process is removed, and the keeper holds no connection beyond the pool's.
TEST_F(CreateClaims, ClaimsOfCreatesQueuedForASmallPoolAreRenewedFromTheirFirstRow) {
  constexpr uint64_t kMaximum = 2;
  auto relay = Relay();
  ASSERT_TRUE(relay.ok());
  // A statement held on its way for longer than a lease is answered in the end.
  auto slow = Through(relay, kMaximum, 90s);
  ASSERT_TRUE(slow);
  ClaimTable table(slow);
  ClaimKeeper keeper(table);
  ClaimTable there(db_);
  const auto names = Names(there, {{"k.", {"queued-a"}}, {"k.", {"queued-b"}}});
  ASSERT_TRUE(Row("dead", "gone.1", "gone", -1));
  relay.Delay(200ms);

  std::atomic<int> most{0};
  Busy queued(slow, 4, "DO SLEEP(0.1)", [&] { most = std::max(most.load(), relay.Open()); });
  auto lease = keeper.Open();
  relay.HoldFrom("SELECT name FROM create_claim WHERE owner");
  velk::Result<std::set<std::string>> got = velk::Fail("not taken");
  std::thread take([&] { got = table.Take(velk::Context::Background(), names, lease->Owner(), lease.get()); });
  // Its insert waits its turn for a connection as well.
  const bool inserted = Within(60s, [&] { return Left(names[0]).has_value() && Left(names[1]).has_value(); });
  const auto taken = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(taken + velk::service::kClaimLease + 2s);
  const auto left = Left(names[0]);
  const auto other = Take(there, names, there.NewOwner());
  const bool held = relay.Held() > 0;
  relay.Resume();
  take.join();
  queued.Stop();
  relay.Delay(0ms);

  EXPECT_TRUE(inserted);
  EXPECT_TRUE(held) << "the statement reading the rows back was held on its way";
  EXPECT_TRUE(other.empty()) << "another server's create went ahead";
  EXPECT_GT(left.value_or(0), 2.0) << "lease left";
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->size(), names.size());
  EXPECT_FALSE(Left("dead")) << "the lapsed row is removed";
  EXPECT_LE(most.load(), static_cast<int>(kMaximum)) << "connections open at once";
  EXPECT_EQ(queued.Failed(), 0) << queued.Failure();
  keeper.Close(lease);
}

// A database that refuses sessions beyond those the pool holds (a user limited to the pool's
// maximum; a server at max_connections once the pool's connections are open), while creates keep
// every connection of the pool busy: the keeper renews a running create's claim, removes an ended
// one's and sweeps lapsed rows through the pool's connections, and no create is refused a session.
TEST_F(CreateClaims, WhereTheDatabaseRefusesMoreSessionsTheKeeperWorksThroughThePools) {
  constexpr uint64_t kMaximum = 3;
  std::string ddl;
  {
    std::string table;
    ASSERT_TRUE(db_->QueryRowxContext(velk::Context::Background(), "SHOW CREATE TABLE create_claim").Scan({&table, &ddl}));
  }
  const std::string user = "claims_" + std::to_string(::getpid());
  struct Case {
    const char* what;
    bool user_limit;    // else a server at max_connections
    bool keeper_first;  // the keeper's statements come before the creates'
  };
  for (const auto& [what, user_limit, keeper_first] :
       {Case{"a user limited to the pool's maximum", true, false},
        Case{"a user limited to the pool's maximum, the keeper first", true, true},
        Case{"a server at max_connections", false, false}}) {
    SCOPED_TRACE(what);
    std::optional<velk::test::mysql::PrivateServer> own;
    db::Config cfg;
    // A session of the test's own, unlimited (opened before the limit), that looks at the rows.
    std::shared_ptr<db::DB> look;
    if (user_limit) {
      cfg = velk::test::mysql::TestDatabase::Shared().Config();
      ASSERT_TRUE(Sql("DROP USER IF EXISTS '" + user + "'@'%'"));
      ASSERT_TRUE(Sql("CREATE USER '" + user + "'@'%' IDENTIFIED BY 'limited' WITH MAX_USER_CONNECTIONS " +
                      std::to_string(kMaximum)));
      ASSERT_TRUE(Sql("GRANT ALL ON `" + cfg.Database + "`.* TO '" + user + "'@'%'"));
      cfg.Username = user;
      cfg.Password = "limited";
      look = db_;
    } else {
      own.emplace(velk::testing::ReservePort());
      const std::string why = own->Start();
      ASSERT_TRUE(why.empty()) << why;
      cfg = own->Config("claims");
      auto admin = db::NewDatabase(own->Config());
      ASSERT_TRUE(admin) << admin.error().Text();
      ASSERT_TRUE((*admin)->ExecContext(velk::Context::Background(), "CREATE DATABASE claims"));
      look = *db::NewDatabase(cfg);
      ASSERT_TRUE(look->ExecContext(velk::Context::Background(), ddl));
    }
    cfg.Conn.Maximum = kMaximum;
    cfg.Conn.Idle = kMaximum;
    auto opened = db::NewDatabase(cfg);
    ASSERT_TRUE(opened) << opened.error().Text();
    auto limited = *opened;
    auto left = [&](const std::string& name) -> std::optional<double> {
      double l = 0;
      if (!look->QueryRowxContext(velk::Context::Background(),
                                  "SELECT TIMESTAMPDIFF(MICROSECOND, UTC_TIMESTAMP(3), expires_at) / 1e6 FROM "
                                  "create_claim WHERE name = ?",
                                  {name})
               .Scan({&l}))
        return std::nullopt;
      return l;
    };
    // What an earlier case left.
    ASSERT_TRUE(look->ExecContext(velk::Context::Background(), "DELETE FROM create_claim"));
    ASSERT_TRUE(look->ExecContext(velk::Context::Background(),
                                  "INSERT INTO create_claim (name, owner, process, expires_at) VALUES ('dead', "
                                  "'gone.1', 'gone', UTC_TIMESTAMP(3) - INTERVAL 1 SECOND)"));

    ClaimTable table(limited);
    if (keeper_first) (void)table.Remove(std::vector<velk::service::HeldNames>{{"nobody", {"none"}}},
                                         std::chrono::steady_clock::now() + 5s);
    Busy creates(limited, 6, "DO SLEEP(0.05)");
    EXPECT_TRUE(Within(10s, [&] { return limited->Stats().OpenConnections == kMaximum; }));
    // Sessions of others fill the server up to its limit (its least, 10; one more for an
    // administrator) beside the pool's.
    std::vector<std::shared_ptr<db::DB>> others;
    if (!user_limit) {
      ASSERT_TRUE(look->ExecContext(velk::Context::Background(), "SET GLOBAL max_connections = 10"));
      for (auto other = db::NewDatabase(cfg); other && others.size() < 20; other = db::NewDatabase(cfg))
        others.push_back(*other);
      ASSERT_LT(others.size(), 20u) << "the server refuses no session";
    }

    const auto started = std::chrono::steady_clock::now();
    ClaimKeeper keeper(table);
    const auto [lease, names] = Claimed(table, keeper, "running");
    ASSERT_TRUE(lease);
    const auto claimed = std::chrono::steady_clock::now();
    auto ended = keeper.Open();
    const auto ended_names = Names(table, {{"k.", {"ended"}}});
    ASSERT_EQ(Take(table, ended_names, ended->Owner()).size(), 1u);
    keeper.Close(ended);
    keeper.ReleaseOnceSettled(ended_names, ended->Owner(), std::make_shared<PendingWrites>());
    const bool removed = Within(15s, [&] { return !left(ended_names[0]); });
    // Its turns (every 10 s) renew the running claim: its row has a full lease again, where it had
    // 20 s left at most without them.
    std::this_thread::sleep_until(std::max(started, claimed) + velk::service::kClaimRenewal);
    const bool renewed = Within(15s, [&] { return left(names[0]).value_or(0) > 25.0; });
    const bool swept = Within(5s, [&] { return !left("dead"); });
    creates.Stop();
    keeper.Close(lease);

    EXPECT_TRUE(removed) << "the ended create's claim is removed";
    EXPECT_TRUE(renewed) << "the running create's claim is renewed";
    EXPECT_TRUE(swept) << "the lapsed row is removed";
    EXPECT_EQ(creates.Failed(), 0) << creates.Failure();
    if (user_limit) {
      limited.reset();
      ASSERT_TRUE(Sql("DROP USER '" + user + "'@'%'"));
    }
  }
}

// Removals that fail while a row stays locked by another session: the other owners' rows of the
// same statement go at once, the lapsed rows of a dead process are swept all the same, one line a
// turn says so, and the failed rows go once the lock is gone.
TEST_F(CreateClaims, WhileARemovalFailsTheOthersAndTheLapsedRowsGoAndOneLineATurnSaysSo) {
  velk::dbtest::CaptureLogs logs;
  ClaimTable table(db_);
  const auto began = std::chrono::steady_clock::now();
  ClaimKeeper keeper(table);
  auto stuck = keeper.Open();
  auto free = keeper.Open();
  const auto stuck_names = Names(table, {{"k.", {"stuck-a"}}, {"k.", {"stuck-b"}}});
  const auto free_names = Names(table, {{"k.", {"free"}}});
  ASSERT_EQ(Take(table, stuck_names, stuck->Owner()).size(), 2u);
  ASSERT_EQ(Take(table, free_names, free->Owner()).size(), 1u);
  ASSERT_TRUE(Row("dead", "gone.1", "gone", -1));
  // A transaction of another session holds the stuck create's rows.
  auto locker = db::NewDatabase(velk::test::mysql::TestDatabase::Shared().Config());
  ASSERT_TRUE(locker);
  auto tx = (*locker)->Begin();
  ASSERT_TRUE(tx);
  // By their key, one at a time: the lock holds those rows alone.
  for (const auto& n : stuck_names) {
    std::string locked;
    ASSERT_TRUE((*tx)->QueryRowxContext(velk::Context::Background(),
                                        "SELECT owner FROM create_claim WHERE name = ? FOR UPDATE", {n})
                    .Scan({&locked}));
  }
  keeper.Close(stuck);
  keeper.Close(free);
  // Both ended creates' removals are due at once, in one statement.
  auto writes = std::make_shared<PendingWrites>();
  auto settle = writes->Begin().settled;
  keeper.ReleaseOnceSettled(stuck_names, stuck->Owner(), writes);
  keeper.ReleaseOnceSettled(free_names, free->Owner(), writes);
  settle();
  // A statement cut at its time and the stuck owner's own: 10 s, and a turn's sweep.
  const bool freed = Within(30s, [&] { return !Left(free_names[0]); });
  const bool swept = Within(30s, [&] { return !Left("dead"); });
  const auto still = Left(stuck_names[0]);
  auto lines = [&] {
    int n = 0;
    for (const auto& l : logs.Lines())
      if (l.find("remove the claims of ended creates failed") != std::string::npos) ++n;
    return n;
  };
  const int said = lines();
  const auto turns = (std::chrono::steady_clock::now() - began) / velk::service::kClaimRenewal + 1;
  ASSERT_TRUE((*tx)->Rollback());
  const bool gone = Within(15s, [&] { return !Left(stuck_names[0]) && !Left(stuck_names[1]); });

  EXPECT_TRUE(freed) << "the other owner's rows of the statement that failed";
  EXPECT_TRUE(swept) << "the lapsed row while a removal fails\n" << logs.All();
  EXPECT_TRUE(still) << "the stuck rows stay while they are locked";
  EXPECT_GE(said, 1) << logs.All();
  EXPECT_LE(said, turns) << "one line a turn, not one a row\n" << logs.All();
  EXPECT_TRUE(gone) << "the stuck rows go once the lock is gone";
}

// The process's stop begins while the database has stalled: what the keeper sends from then on
// (a renewal at its next turn, a sweep) ends by the stop's bound, so the keeper ends by it too.
TEST_F(CreateClaims, WhatTheKeeperSendsOnceTheStopHasBegunEndsByItsBound) {
  auto relay = Relay();
  ASSERT_TRUE(relay.ok());
  auto slow = Through(relay);
  ASSERT_TRUE(slow);
  ClaimTable table(slow);
  const auto started = std::chrono::steady_clock::now();
  auto keeper = std::make_unique<ClaimKeeper>(table);
  const auto [lease, names] = Claimed(table, *keeper, "stalled");
  ASSERT_TRUE(lease);
  ASSERT_TRUE(Row("dead", "gone.1", "gone", -1));
  // The keeper's first turn comes at 10 s, once the stop has begun and the database stalled, half
  // a second before the stop's bound: a renewal on a budget of its own would end 4.5 s past it.
  std::this_thread::sleep_until(started + velk::service::kClaimRenewal - 2s);
  const auto by = started + velk::service::kClaimRenewal + 500ms;
  velk::framework::context::BeginStop({by, by, by});
  relay.Pause();
  std::this_thread::sleep_until(started + velk::service::kClaimRenewal + 200ms);
  keeper->Close(lease);
  keeper.reset();
  const auto ended = std::chrono::steady_clock::now();
  velk::framework::context::ForgetStop();
  relay.Resume();
  // A margin for a loaded machine.
  EXPECT_LT(ended, by + 2500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(ended - by).count()
                                << " ms past the bound";
}

// The stop begins while a keeper's turn is under way on a stalled database: its renewal of three
// creates' claims waits out its statement's budget, and each claim's renewal that follows alone
// ends by the stop's bound, read before each statement, so the keeper ends by it too.
TEST_F(CreateClaims, AKeepersTurnUnderWayWhenTheStopBeginsEndsByItsBound) {
  auto relay = Relay();
  ASSERT_TRUE(relay.ok());
  auto slow = Through(relay);
  ASSERT_TRUE(slow);
  ClaimTable table(slow);
  const auto started = std::chrono::steady_clock::now();
  auto keeper = std::make_unique<ClaimKeeper>(table);
  std::vector<std::shared_ptr<velk::service::ClaimLease>> leases;
  for (const char* value : {"turn-a", "turn-b", "turn-c"}) {
    auto [lease, names] = Claimed(table, *keeper, value);
    ASSERT_TRUE(lease);
    leases.push_back(lease);
  }
  // The keeper's first turn comes at 10 s, on a database stalled a little before; the stop begins
  // 1 s into it, its bound 5.5 s into it: the renewal out then ends at 5 s, and one that follows
  // on a budget of its own would end at 10 s.
  const auto turn = started + velk::service::kClaimRenewal;
  std::this_thread::sleep_until(turn - 300ms);
  relay.Pause();
  std::this_thread::sleep_until(turn + 1s);
  const auto by = turn + 5500ms;
  velk::framework::context::BeginStop({by, by, by});
  for (const auto& lease : leases) keeper->Close(lease);
  keeper.reset();
  const auto ended = std::chrono::steady_clock::now();
  velk::framework::context::ForgetStop();
  relay.Resume();
  // A margin for a loaded machine.
  EXPECT_LT(ended, by + 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(ended - by).count()
                            << " ms past the bound";
}

// A keeper that ends carries out the removals queued to it (here one that failed while the link
// was down) before it goes.
TEST_F(CreateClaims, AKeeperThatEndsRemovesWhatWasQueuedToIt) {
  auto relay = Relay();
  ASSERT_TRUE(relay.ok());
  auto slow = Through(relay);
  ASSERT_TRUE(slow);
  ClaimTable table(slow);
  std::vector<std::string> names;
  {
    ClaimKeeper keeper(table);
    auto lease = keeper.Open();
    names = Names(table, {{"k.", {"queued-a"}}, {"k.", {"queued-b"}}});
    ASSERT_EQ(Take(table, names, lease->Owner()).size(), 2u);
    keeper.Close(lease);
    relay.BlackHole();
    keeper.Release(names, lease->Owner());
    relay.Resume();
    ASSERT_TRUE(Left(names[0])) << "the removal failed, and waits for the keeper";
  }
  EXPECT_FALSE(Left(names[0]));
  EXPECT_FALSE(Left(names[1]));
}

// A take-back that can get no thread of its own (no memory for it) runs on the request's thread,
// its counts right: the owner's end and the process's stop wait for nothing.
TEST_F(CreateClaims, ATakeBackWithoutAThreadOfItsOwnRunsHereAndIsCountedRight) {
  auto locks = std::make_shared<velk::service::CreationLocks>(db_);
  auto take_backs = std::make_unique<velk::service::TakeBacks>();
  auto lock = locks->Acquire(velk::Context::Background(), {{"k.", {"no-thread"}}});
  ASSERT_TRUE(lock) << lock.error().Text();
  const auto answered = Answered();
  const velk::framework::logger::OperationLog log(answered, "CreateNoThread");
  bool ran = false;
  const auto here = std::this_thread::get_id();
  try {
    fail_allocation_in = 1;
    take_backs->Run(answered, log, std::move(*lock), "takeBackNoThread",
                    [&](const velk::framework::logger::OperationLog&, velk::service::CreationLock&) {
                      ran = std::this_thread::get_id() == here;
                    });
  } catch (const std::bad_alloc&) {
    ADD_FAILURE() << "the failure reached the request";
  }
  fail_allocation_in = 0;
  EXPECT_TRUE(ran) << "the take-back ran on the request's thread";
  const size_t left = velk::service::TakeBacks::Stop(std::chrono::steady_clock::now() + 500ms);
  EXPECT_EQ(left, 0u) << "take-backs counted as running";
  // An owner whose count stayed up would wait for ever.
  if (left > 0) (void)take_backs.release();
}

// An answered create's write (its take-back's) runs within its claim, which nothing renews any
// more: one still running when the claim could lapse stores nothing and gives the rows no lease.
TEST_F(CreateClaims, AnAnsweredCreatesWriteEndsBeforeItsClaimCouldLapse) {
  auto locks = std::make_shared<velk::service::CreationLocks>(db_);
  const auto taken = std::chrono::steady_clock::now();
  auto lock = locks->Acquire(velk::Context::Background(), {{"k.", {"answered"}}});
  ASSERT_TRUE(lock) << lock.error().Text();
  ClaimTable names(db_);
  const auto name = Names(names, {{"k.", {"answered"}}})[0];
  (*lock)->Answered();
  auto st = (*lock)->Write(velk::Context::Background(), [&](const std::shared_ptr<db::ExtContext>& ext) {
    auto r = ext->ExecContext(velk::Context::Background(), "INSERT INTO claim_scratch VALUES (9)");
    if (!r) return velk::Status(velk::Fail(r.error()));
    std::this_thread::sleep_until(taken + velk::service::kClaimLease + 1s);
    return velk::Status{};
  });
  EXPECT_FALSE(st);
  EXPECT_EQ(Stored(9), 0);
  // The row keeps its lapse; the keeper's sweep of lapsed rows may have removed it since.
  EXPECT_LT(Left(name).value_or(-1.0), 0.0) << "the write prolonged the claim";
}

// A write that fails within its context, its rows' lease passed while it ran (nothing renews the
// rows its transaction holds), keeps its claim: what it did is undone, and its rows stay its own
// with a new lease, so that a sweep of lapsed rows (or another create) finds nothing to take in the
// moment after, and its take-back finds the claim its own.
TEST_F(CreateClaims, AWriteThatFailsKeepsItsClaimForItsTakeBack) {
  auto locks = std::make_shared<velk::service::CreationLocks>(db_);
  auto lock = locks->Acquire(velk::Context::Background(), {{"k.", {"kept"}}});
  ASSERT_TRUE(lock) << lock.error().Text();
  ClaimTable table(db_);
  const auto name = Names(table, {{"k.", {"kept"}}})[0];
  ASSERT_TRUE(Sql("UPDATE create_claim SET expires_at = UTC_TIMESTAMP(3) - INTERVAL 1 SECOND"));
  velk::framework::context::CancelFunc cancel;
  const auto ctx = velk::Context::Background().WithTimeout(60s, &cancel);
  auto st = (*lock)->Write(ctx, [&](const std::shared_ptr<db::ExtContext>& ext) {
    auto r = ext->ExecContext(ctx, "INSERT INTO claim_scratch VALUES (11)");
    if (!r) return velk::Status(velk::Fail(r.error()));
    return velk::Status(velk::Fail("the write failed part-way"));
  });
  if (cancel) cancel();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "the write failed part-way");
  EXPECT_EQ(Stored(11), 0);
  auto swept = table.RemoveExpired(velk::Context::Background());
  ASSERT_TRUE(swept) << swept.error().Text();
  EXPECT_EQ(*swept, 0u) << "the claim's rows lapsed at the write's end";
  EXPECT_GT(Left(name).value_or(-1.0), 20.0);
  velk::framework::context::CancelFunc settle_cancel;
  auto settled = (*lock)->Settle(velk::Context::Background().WithTimeout(10s, &settle_cancel));
  if (settle_cancel) settle_cancel();
  EXPECT_TRUE(settled) << settled.error().Text();
}

// A batch's write holds a connection of a pool of 2 for as long as it runs: single creates' writes
// go on the other, one after another, each within its 2 s, and the handle sent ahead still has a
// connection within a second each time it asks.
TEST_F(CreateClaims, SingleCreatesWritesAreServedBesideABatchsWriteInAPoolOfTwo) {
  auto cfg = velk::test::mysql::TestDatabase::Shared().Config();
  cfg.Conn.Maximum = 2;
  cfg.Conn.Idle = 2;
  auto opened = db::NewDatabase(cfg);
  ASSERT_TRUE(opened) << opened.error().Text();
  auto pool = *opened;
  auto locks = std::make_shared<velk::service::CreationLocks>(pool);
  velk::framework::context::CancelFunc cancel_batch;
  auto batch = pool->BeginLasting(velk::Context::Background().WithTimeout(30s, &cancel_batch));
  ASSERT_TRUE(batch) << batch.error().Text();

  std::atomic<bool> stop{false};
  std::atomic<int> served{0};
  std::mutex mu;
  std::string failure;
  std::thread singles([&] {
    for (int i = 0; !stop && i < 200; ++i) {
      velk::framework::context::CancelFunc cancel;
      const auto ctx = velk::Context::Background().WithTimeout(2s, &cancel);
      auto lock = locks->Acquire(ctx, {{"k.", {"single-" + std::to_string(i)}}});
      velk::Status st = lock ? (*lock)->Write(ctx,
                                              [&](const std::shared_ptr<db::ExtContext>& ext) -> velk::Status {
                                                auto r = ext->ExecContext(ctx, "INSERT INTO claim_scratch VALUES (12)");
                                                if (!r) return velk::Fail(r.error());
                                                return {};
                                              })
                             : velk::Status(velk::Fail(lock.error()));
      if (cancel) cancel();
      if (st) {
        ++served;
        continue;
      }
      std::lock_guard lk(mu);
      failure = st.error().Text();
      break;
    }
  });
  auto ahead = pool->Ahead();
  std::vector<std::string> slow;
  for (int i = 0; i < 3; ++i) {
    const auto sent = std::chrono::steady_clock::now();
    velk::framework::context::CancelFunc cancel;
    auto r = ahead->ExecContext(velk::Context::Background().WithTimeout(1s, &cancel), "SELECT 1");
    if (cancel) cancel();
    if (!r) slow.push_back(r.error().Text());
    std::this_thread::sleep_until(sent + 300ms);
  }
  stop = true;
  singles.join();
  EXPECT_TRUE((*batch)->Rollback());
  if (cancel_batch) cancel_batch();

  std::lock_guard lk(mu);
  EXPECT_EQ(failure, "") << "a single create's write beside the batch's";
  EXPECT_GE(served.load(), 3);
  EXPECT_EQ(Stored(12), served.load());
  EXPECT_TRUE(slow.empty()) << slow.front();
  EXPECT_LE(pool->Stats().OpenConnections, 2u);
}

// A claim's confirmation ends by its caller's deadline, however long the database takes: a
// take-back's settling while the link stands still gives up at its 0.5 s deadline, not once a
// statement's budget of its own (5 s) has run out.
TEST_F(CreateClaims, AConfirmationEndsByItsCallersDeadline) {
  auto relay = Relay();
  ASSERT_TRUE(relay.ok());
  auto slow = Through(relay);
  ASSERT_TRUE(slow);
  auto locks = std::make_shared<velk::service::CreationLocks>(slow);
  auto lock = locks->Acquire(velk::Context::Background(), {{"k.", {"bounded"}}});
  ASSERT_TRUE(lock) << lock.error().Text();
  relay.Pause();
  velk::framework::context::CancelFunc cancel;
  const auto began = std::chrono::steady_clock::now();
  auto st = (*lock)->Settle(velk::Context::Background().WithTimeout(500ms, &cancel));
  const auto took = std::chrono::steady_clock::now() - began;
  if (cancel) cancel();
  relay.Resume();
  EXPECT_FALSE(st);
  // A margin for a loaded machine.
  EXPECT_LT(took, 4000ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

}  // namespace
