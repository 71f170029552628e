// The clean-up after Redis comes back as another instance (restarted from a saved dump: SAVE, kill
// -9, start again), against private Redis servers holding the cache's filled entries, records kept
// only in the cache and other programs' keys; the instances and the owed invalidations kept in the
// test database.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "framework/cache/cache.h"
#include "framework/cache/debt_table.h"
#include "framework/cache/families.h"
#include "framework/cache/instance_table.h"
#include "framework/cache/write_fence.h"
#include "framework/database/database.h"
#include "framework/redis/errors.h"
#include "tests/support/mysql/private_server.h"
#include "tests/support/mysql/test_database.h"
#include "tests/support/redis/log_capture.h"
#include "tests/support/redis/redis_env.h"

namespace ca = velk::framework::cache;
namespace db = velk::framework::database;
namespace rd = velk::framework::redis;
namespace sf = velk::framework::singleflight;
namespace env = velk::testsupport::redis;
namespace json = boost::json;
using velk::Context;
using namespace std::chrono_literals;

namespace {

const char* const kRemoved = "the cache entries of a redis that came back as another instance are removed";
const char* const kTakenOver = "the clean-up of a redis instance is another server's now";
const char* const kNotRemovedYet =
    "the cache entries of a redis that came back as another instance are not removed yet";
// A lease the tests' removals outlast.
constexpr std::chrono::milliseconds kShortLease = 4s;

constexpr const char* kInstanceTableDefinition =
    "CREATE TABLE cache_redis_instance (`place` VARBINARY(255) NOT NULL, `run_id` VARBINARY(64) NOT NULL, "
    "`cleaned` TINYINT NOT NULL DEFAULT 0, `cleaner` VARBINARY(64) NOT NULL DEFAULT '', `lease_until` BIGINT NOT "
    "NULL DEFAULT 0, `seen_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP, PRIMARY KEY "
    "(`place`))";

// What these tests' cache fills from a source: every "policy:" and "fill:" key, and "Exact".
std::shared_ptr<const ca::Families> Filled() {
  static const auto f = std::make_shared<const ca::Families>(std::initializer_list<std::string_view>{"policy:", "fill:"},
                                                             std::initializer_list<std::string_view>{"Exact", "k"});
  return f;
}

rd::Config On(const env::PrivateServer& server, int64_t retries = -1) {
  auto cfg = env::SingleConfig();
  cfg.Host = server.Addr();
  if (retries >= 0) cfg.Retries = retries;
  return cfg;
}

std::shared_ptr<ca::Cache> CacheOn(rd::Config redis, std::chrono::nanoseconds timeout = 2s,
                                   std::chrono::milliseconds lease = ca::kCleanupLease) {
  ca::Config cfg;
  cfg.Prefix = env::KeyPrefix();
  cfg.Timeout = timeout;
  cfg.CleanupLease = lease;
  cfg.Filled = Filled();
  return ca::NewRedisCache(cfg, rd::NewConnector(redis, sf::NewSingleFlightFactory()));
}

int Value(ca::Cache& c, const std::string& key) {
  auto g = c.Get(Context(), key);
  return g && g->is_double() ? static_cast<int>(g->as_double()) : -1;
}

bool Cached(ca::Cache& c, const std::string& key, int v) {
  auto t = c.Ticket(Context(), key);
  if (!t.Usable) return false;
  auto r = c.Fill(Context(), key, t, json::value(v), {ca::WithCacheValidity(60s)});
  return r && *r;
}

std::string Entry(int v) { return *ca::EncodeEntry(json::value(v), 0); }

bool Gone(rd::Client& raw, const std::string& key) {
  return rd::IsNotExistsError(env::ErrorOf(raw.Get(Context(), key)));
}

// Fills `n` entries of a filled family straight into Redis, as the cache stores them.
void FillMany(rd::Client& raw, int n) {
  std::vector<rd::Command> cmds;
  for (int i = 0; i < n; ++i) cmds.push_back({"SET", env::Key("fill:" + std::to_string(i)), Entry(i)});
  ASSERT_FALSE(rd::FirstError(raw.Pipeline(Context(), cmds)));
}

velk::test::mysql::TestDatabase& Database() {
  auto& database = velk::test::mysql::TestDatabase::Shared();
  EXPECT_TRUE(database.ok()) << database.error();
  return database;
}

std::shared_ptr<ca::InstanceStore> Instances() { return ca::NewInstanceTable(Database().Handle()); }

// A handle of one connection: one server session runs all its statements, so what that session
// holds (a table lock, a setting) holds for each of them.
std::shared_ptr<db::DB> OneSession(db::Config cfg) {
  cfg.Conn.Maximum = 1;
  cfg.Conn.Idle = 1;
  auto handle = db::NewDatabase(std::move(cfg));
  EXPECT_TRUE(handle) << handle.error().Text();
  return handle ? *handle : nullptr;
}

int64_t Count(const std::string& table) {
  int64_t n = -1;
  (void)Database().Handle()->QueryRowxContext(Context(), "SELECT COUNT(*) FROM " + table).Scan({&n});
  return n;
}

// Who removes the entries of the instance recorded for `place` now ("" for nobody).
std::string Cleaner(const std::string& place) {
  std::string cleaner;
  (void)Database()
      .Handle()
      ->QueryRowxContext(Context(), "SELECT cleaner FROM cache_redis_instance WHERE place = ?", {place})
      .Scan({&cleaner});
  return cleaner;
}

// Redis holds every write (a removal's deletions among them) for `pause`, and answers reads.
void PauseWrites(const env::PrivateServer& server, std::chrono::milliseconds pause) {
  auto c = rd::Client::New(On(server));
  ASSERT_TRUE(c->Do(Context(), {"CLIENT", "PAUSE", std::to_string(pause.count()), "WRITE"}));
}

// The position of the first captured line holding `needle`; -1 for none.
int64_t FirstLine(const env::LogCapture& log, const std::string& needle) {
  auto all = log.Lines("");
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].find(needle) != std::string::npos) return static_cast<int64_t>(i);
  return -1;
}

}  // namespace

// Only the families the server fills from its own sources are removed: the records kept only in
// the cache stay, and so do other programs' keys whatever their values look like (an entry's shape,
// a name ending in "#generation", the cache's prefix inside the name), keys of the cache's prefix
// in no family, and a family's key holding something the cache never stores. While the clean-up
// cannot finish, the cache-only records read as they are, and the filled families from the source.
TEST(NewRedisInstances, RemoveOnlyTheFamiliesFilledFromASource) {
  env::PrivateServer server(env::FreePort());
  ASSERT_TRUE(server.Start());
  auto raw = rd::Client::New(On(server));
  auto c = CacheOn(On(server));
  ASSERT_TRUE(Cached(*c, "policy:1", 1));
  ASSERT_TRUE(Cached(*c, "Exact", 2));
  ASSERT_TRUE(c->Set(Context(), "HARDWARE:META:t1", json::value(31)));
  ASSERT_TRUE(c->Set(Context(), "HARDWARE:RT:t1", json::value(32)));
  ASSERT_TRUE(c->Set(Context(), "SOFTWARE:RT:t1", json::value(33)));
  ASSERT_TRUE(c->Set(Context(), "OutSourceFile:a1", json::value(34)));
  const std::map<std::string, std::string> others = {
      {"other:" + env::KeyPrefix() + "policy:9", Entry(5)},
      {"other:" + env::KeyPrefix() + "x#generation", "0123abcd:7"},
      {"{other:" + env::KeyPrefix() + "policy:8}#generation", "0123abcd:8"},
      {env::Key("foreign"), Entry(6)},
      {env::Key("policy:lock"), "held by someone"},
  };
  for (const auto& [k, v] : others) ASSERT_TRUE(raw->Set(Context(), k, v));
  std::map<std::string, std::string> kept = others;
  for (const char* k : {"HARDWARE:META:t1", "HARDWARE:RT:t1", "SOFTWARE:RT:t1", "OutSourceFile:a1"}) {
    auto v = raw->Get(Context(), env::Key(k));
    ASSERT_TRUE(v) << k;
    kept[env::Key(k)] = *v;
  }
  ASSERT_TRUE(raw->Do(Context(), {"SAVE"}));

  {
    SCOPED_TRACE("back from the dump, the clean-up unable to scan");
    server.Kill();
    ASSERT_TRUE(server.Start({"--rename-command", "SCAN", "SCAN-RENAMED"}));
    EXPECT_EQ(Value(*c, "policy:1"), -1) << "a filled family is read from the source";
    EXPECT_FALSE(c->Ticket(Context(), "Exact").Usable);
    for (const auto& [k, v] : std::map<std::string, int>{
             {"HARDWARE:META:t1", 31}, {"HARDWARE:RT:t1", 32}, {"SOFTWARE:RT:t1", 33}, {"OutSourceFile:a1", 34}})
      EXPECT_EQ(Value(*c, k), v) << k << " is read as it is";
  }
  SCOPED_TRACE("back from the dump again");
  server.Kill();
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(Value(*c, "policy:1"), -1);
  EXPECT_TRUE(env::Eventually(
      [&] { return Gone(*raw, env::Key("policy:1")) && Gone(*raw, env::Key("Exact")); }, 10s))
      << "the restored entries are removed";
  EXPECT_TRUE(env::Eventually([&] { return c->Ticket(Context(), "policy:1").Usable; }, 10s));
  for (const auto& [k, v] : kept) {
    auto got = raw->Get(Context(), k);
    EXPECT_TRUE(got && *got == v) << k;
  }
}

// Redis killed with a debt owed, back from an older dump and loading it for a while: the debt is
// paid once Redis takes writes, before the clean-up starts, even where the clean-up's scan would
// wait out the loading by itself.
TEST(NewRedisInstances, OwedInvalidationsArePaidBeforeTheCleanUpStarts) {
  env::LogCapture log;
  env::PrivateServer server(env::FreePort());
  ASSERT_TRUE(server.Start());
  auto raw = rd::Client::New(On(server));
  auto c = CacheOn(On(server, 60), 500ms);
  ASSERT_TRUE(Cached(*c, "k", 1));
  FillMany(*raw, 3000);
  ASSERT_TRUE(raw->Do(Context(), {"SAVE"}));
  server.Kill();
  {
    auto fence = ca::WriteFence::TakeOrOwe(Context(), c, nullptr, {"k"});
    EXPECT_TRUE(fence.Failure());
  }
  EXPECT_EQ(c->Owed(), 1u);
  ASSERT_TRUE(server.Start({"--key-load-delay", "1000", "--loading-process-events-interval-bytes", "1024"}, false));

  EXPECT_TRUE(env::Eventually([&] { return c->Owed() == 0 && log.Count(kRemoved) == 1; }, 60s));
  const int64_t paid = FirstLine(log, "cache invalidations owed are paid");
  const int64_t removed = FirstLine(log, kRemoved);
  EXPECT_GE(paid, 0);
  EXPECT_LT(paid, removed) << "the debt is paid before the clean-up";
  EXPECT_TRUE(Gone(*raw, env::Key("k")));
}

// The instance last met is kept in the database. A first start (nothing recorded: a new install,
// or the table just added) records the instance it meets and takes it as it is; a start after
// every server stopped and Redis came back from an older dump cleans up; a start that meets the
// instance recorded, cleaned up, trusts it.
TEST(NewRedisInstances, AreComparedWithTheOneRecordedAtEveryStart) {
  env::LogCapture log;
  ASSERT_TRUE(Database().Exec("DELETE FROM cache_redis_instance"));
  env::PrivateServer server(env::FreePort());
  ASSERT_TRUE(server.Start());
  auto raw = rd::Client::New(On(server));
  ASSERT_TRUE(raw->Set(Context(), env::Key("k"), Entry(9)));  // from before anything was recorded
  {
    auto first = CacheOn(On(server));
    first->KeepInstancesIn(Instances());
    EXPECT_EQ(Value(*first, "k"), 9) << "nothing recorded: the instance is taken as it is";
    ASSERT_TRUE(first->Clear(Context(), "k"));
    EXPECT_TRUE(Cached(*first, "k", 1));
    ASSERT_TRUE(raw->Do(Context(), {"SAVE"}));
    ASSERT_TRUE(first->Fence(Context(), "w", {"k"}));  // a write after the save
    ASSERT_TRUE(first->Release(Context(), "w", {"k"}));
  }
  EXPECT_EQ(Count("cache_redis_instance"), 1);
  server.Kill();  // every server is down meanwhile
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(raw->Get(Context(), env::Key("k"))) << "restored from the dump";
  {
    auto next = CacheOn(On(server));
    next->KeepInstancesIn(Instances());
    EXPECT_NE(Value(*next, "k"), 1) << "the entry the write removed is not read";
    EXPECT_TRUE(env::Eventually([&] { return Gone(*raw, env::Key("k")); }, 10s));
    EXPECT_TRUE(env::Eventually([&] { return Cached(*next, "k", 2); }, 10s));
  }
  EXPECT_EQ(log.Count(kRemoved), 1u);
  auto again = CacheOn(On(server));
  again->KeepInstancesIn(Instances());
  EXPECT_EQ(Value(*again, "k"), 2) << "the instance recorded and cleaned up is trusted";
  EXPECT_EQ(log.Count(kRemoved), 1u);
}

// A database without the table (not upgraded yet) is served with a warning: the cache works, and
// only a change a process sees itself is cleaned up.
TEST(NewRedisInstances, ADatabaseWithoutTheirTableIsServedWithAWarning) {
  env::LogCapture log;
  ASSERT_TRUE(Database().Exec("DROP TABLE cache_redis_instance"));
  env::PrivateServer server(env::FreePort());
  ASSERT_TRUE(server.Start());
  auto c = CacheOn(On(server));
  c->KeepInstancesIn(Instances());
  EXPECT_EQ(log.Count("the redis instance last seen cannot be kept"), 1u);
  EXPECT_TRUE(Cached(*c, "k", 1));
  EXPECT_EQ(Value(*c, "k"), 1);
  ASSERT_TRUE(Database().Exec(kInstanceTableDefinition));
}

// A write fences its keys in a transaction that holds the database's one session, on the first
// meeting with Redis: the fence does not wait for a session to record the instance met (only the
// write's end would free one); that is recorded once the write has ended, and the instance trusted.
TEST(NewRedisInstances, AWriteHoldingThePoolsOneSessionFencesWithoutWaitingForIt) {
  env::LogCapture log;
  ASSERT_TRUE(Database().Exec("DELETE FROM cache_redis_instance"));
  env::PrivateServer server(env::FreePort());
  ASSERT_TRUE(server.Start());
  auto pool = OneSession(Database().Config());
  ASSERT_TRUE(pool);
  auto c = CacheOn(On(server));
  c->KeepInstancesIn(ca::NewInstanceTable(pool));
  auto begun = pool->Begin(Context());
  ASSERT_TRUE(begun) << begun.error().Text();
  std::shared_ptr<db::Tx> tx = std::move(*begun);
  const auto sent = std::chrono::steady_clock::now();
  {
    auto fence = ca::WriteFence::Take(Context(), c, tx, {"k"});
    ASSERT_TRUE(fence) << fence.error().Text();
  }
  const auto took = std::chrono::steady_clock::now() - sent;
  EXPECT_TRUE(tx->Commit());
  EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_TRUE(env::Eventually([&] { return Count("cache_redis_instance") == 1; }, 10s));
  EXPECT_TRUE(env::Eventually([&] { return Cached(*c, "k", 3); }, 10s));
  EXPECT_EQ(Value(*c, "k"), 3);
  EXPECT_EQ(log.Count("the redis instance last seen cannot be compared"), 0u);
}

namespace {

// A table of Redis instances that knows the instance a cache first meets and, once `taken`, has
// another server clean up every new one; counts how often it is asked.
class OthersCleanUp final : public ca::InstanceStore {
 public:
  velk::Status Check(const Context&) override { return {}; }
  velk::Result<Claim> Take(const Context&, const std::string&, const std::string&, const std::string&,
                           std::chrono::milliseconds) override {
    ++asked;
    return taken ? Claim::kTaken : Claim::kKnown;
  }
  velk::Result<bool> Renew(const Context&, const std::string&, const std::string&, const std::string&,
                           std::chrono::milliseconds) override {
    return false;
  }
  velk::Result<bool> Cleaned(const Context&, const std::string&, const std::string&, const std::string&) override {
    return false;
  }

  std::atomic<bool> taken{false};
  std::atomic<size_t> asked{0};
};

}  // namespace

// A server waiting for another's clean-up of a new instance asks the table about it a few times a
// second, also while a debt it paid waits the second for its second payment.
TEST(NewRedisInstances, AServerWaitingForAnothersCleanUpAsksAboutItAFewTimesASecond) {
  env::PrivateServer server(env::FreePort());
  ASSERT_TRUE(server.Start());
  auto store = std::make_shared<OthersCleanUp>();
  auto c = CacheOn(On(server), 200ms);
  c->KeepInstancesIn(store);
  ASSERT_TRUE(Cached(*c, "k", 1));
  server.Pause();
  {
    auto fence = ca::WriteFence::TakeOrOwe(Context(), c, nullptr, {"k"});
    EXPECT_TRUE(fence.Failure());
  }
  ASSERT_EQ(c->Owed(), 1u);
  store->taken = true;
  const size_t asked = store->asked;
  server.Kill();
  ASSERT_TRUE(server.Start());
  // Paid once Redis answers as the new instance, and again a second later.
  EXPECT_TRUE(env::Eventually([&] { return store->asked > asked; }, 20s));
  EXPECT_TRUE(env::Eventually([&] { return c->Owed() == 0; }, 10s));
  EXPECT_LT(store->asked - asked, 30u) << "asked about the instance over and over";
}

// A server that stops while Redis does not answer leaves what it owes in the database; a server
// that keeps running takes it on, reads the key from the source, and pays it once Redis answers.
TEST(OwedInvalidations, LeftByAServerThatStoppedAreTakenOnByRunningServers) {
  ASSERT_TRUE(Database().Exec("DELETE FROM cache_invalidation_owed"));
  env::PrivateServer server(env::FreePort());
  ASSERT_TRUE(server.Start());
  auto raw = rd::Client::New(On(server));
  auto running = CacheOn(On(server), 200ms);
  running->KeepDebtsIn(ca::NewDebtTable(Database().Handle()));
  ASSERT_TRUE(Cached(*running, "k", 1));
  {
    auto stopping = CacheOn(On(server), 200ms);
    stopping->KeepDebtsIn(ca::NewDebtTable(Database().Handle()));
    server.Pause();
    {
      auto fence = ca::WriteFence::TakeOrOwe(Context(), stopping, nullptr, {"k"});
      EXPECT_TRUE(fence.Failure());
    }
    stopping->FinishDebts();
  }
  EXPECT_EQ(Count("cache_invalidation_owed"), 1);
  EXPECT_TRUE(env::Eventually([&] { return running->Owed() == 1; }, 10s)) << "taken on while running";
  server.Resume();
  EXPECT_EQ(Value(*running, "k"), -1) << "read from the source until paid";
  EXPECT_TRUE(env::Eventually([&] { return running->Owed() == 0; }, 10s));
  EXPECT_TRUE(Gone(*raw, env::Key("k")));
  EXPECT_TRUE(env::Eventually([&] { return Count("cache_invalidation_owed") == 0; }, 10s));
}

// Two servers sharing a Redis and a database meet its new instance: one of them removes its
// restored entries, the other waits for that, reading the source meanwhile.
TEST(NewRedisInstances, AreCleanedUpOnceBetweenTheServersSharingThem) {
  env::LogCapture log;
  ASSERT_TRUE(Database().Exec("DELETE FROM cache_redis_instance"));
  env::PrivateServer server(env::FreePort());
  ASSERT_TRUE(server.Start());
  auto raw = rd::Client::New(On(server));
  auto a = CacheOn(On(server));
  auto b = CacheOn(On(server));
  a->KeepInstancesIn(Instances());
  b->KeepInstancesIn(Instances());
  EXPECT_TRUE(Cached(*a, "k", 1));
  EXPECT_EQ(Value(*b, "k"), 1);
  FillMany(*raw, 20000);
  ASSERT_TRUE(raw->Do(Context(), {"SAVE"}));
  server.Kill();
  ASSERT_TRUE(server.Start());

  EXPECT_EQ(Value(*a, "k"), -1);
  EXPECT_EQ(Value(*b, "k"), -1);
  EXPECT_TRUE(env::Eventually([&] { return a->Ticket(Context(), "k").Usable && b->Ticket(Context(), "k").Usable; }, 30s));
  EXPECT_EQ(log.Count(kRemoved), 1u) << "one clean-up of the new instance";
  EXPECT_TRUE(Gone(*raw, env::Key("fill:19999")));
}

// A clean-up under way: servers a and b (caches) over a private Redis back from a dump that holds
// entries of a filled family; Redis holds writes for a while, so the removal's deletions wait, and
// a has claimed the clean-up.
class CleanUpUnderWay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Database().Exec("DELETE FROM cache_redis_instance"));
    ASSERT_TRUE(server_.Start());
    raw_ = rd::Client::New(On(server_));
  }

  // Redis holds writes for `pause` from when it is back; without `two` there is no b.
  void Begin(std::chrono::milliseconds pause, bool two = true) {
    // Long enough for each page of deletions to wait out the pause.
    a_ = CacheOn(On(server_), 20s, kShortLease);
    a_->KeepInstancesIn(Instances());
    ASSERT_TRUE(Cached(*a_, "k", 1));  // records the instance
    if (two) {
      b_ = CacheOn(On(server_), 20s, kShortLease);
      b_->KeepInstancesIn(Instances());
    }
    FillMany(*raw_, 3000);
    ASSERT_TRUE(raw_->Do(Context(), {"SAVE"}));
    server_.Kill();
    ASSERT_TRUE(server_.Start());
    PauseWrites(server_, pause);
    ASSERT_TRUE(Meet(*a_));
    ASSERT_TRUE(env::Eventually([&] { return !Cleaner(server_.Addr()).empty(); }, 10s)) << "a claims the clean-up";
    EXPECT_EQ(Value(*a_, "k"), -1);
    if (b_) {
      ASSERT_TRUE(Meet(*b_));
      EXPECT_EQ(Value(*b_, "k"), -1);
    }
  }

  // The server meets the instance Redis is now: a read of a key of no filled family is answered
  // (the first read after a restart may fail on a connection Redis closed).
  static bool Meet(ca::Cache& c) {
    return env::Eventually(
        [&] {
          auto got = c.Get(Context(), "unfilled");
          return !got && ca::IsNotExistsErr(got.error());
        },
        10s);
  }

  // Both servers settle the instance, whose entries one clean-up removed.
  void ExpectOneCleanUp() {
    EXPECT_TRUE(env::Eventually(
        [&] { return a_->Ticket(Context(), "k").Usable && b_->Ticket(Context(), "k").Usable; }, 60s));
    EXPECT_EQ(log_.Count(kRemoved), 1u) << "one clean-up of the new instance";
    EXPECT_TRUE(env::Eventually([&] { return Gone(*raw_, env::Key("fill:2999")); }, 10s));
  }

  env::LogCapture log_;
  env::PrivateServer server_{env::FreePort()};
  std::shared_ptr<rd::Client> raw_;
  std::shared_ptr<ca::Cache> a_, b_;
};

// A removal that outlasts its claim's lease (its deletions wait while Redis holds writes, for more
// than twice the lease) keeps its claim: its server renews the claim by time, whatever the removal
// is doing, so the other server waits for it instead of taking the claim over and removing the
// entries a second time.
TEST_F(CleanUpUnderWay, ThatOutlastsItsLeaseStaysTheOnlyOne) {
  Begin(10s);
  ExpectOneCleanUp();
  EXPECT_EQ(log_.Count(kTakenOver), 0u);
}

// A server whose claim another server holds now (its lease lapsed while the database did not
// answer, say; here the claim is taken over in the table) stops its removal, says so, and waits
// for the other server's: the filled families are read from the source until that one is done.
TEST_F(CleanUpUnderWay, WhoseClaimIsTakenOverStopsAndWaits) {
  Begin(10s, false);
  ASSERT_TRUE(Database().Exec(fmt::format("UPDATE cache_redis_instance SET cleaner = 'another-server', lease_until = "
                                          "lease_until + 600000 WHERE place = '{}'",
                                          server_.Addr())));

  EXPECT_TRUE(env::Eventually([&] { return log_.Count(kTakenOver) == 1; }, 10s));
  EXPECT_FALSE(a_->Ticket(Context(), "k").Usable) << "the other server's clean-up is not done";
  ASSERT_TRUE(Database().Exec(
      fmt::format("UPDATE cache_redis_instance SET cleaned = 1, cleaner = '' WHERE place = '{}'", server_.Addr())));
  // A read of a filled family reaches Redis again (what the other server left there).
  EXPECT_TRUE(env::Eventually([&] { return Value(*a_, "k") == 1; }, 30s));
  EXPECT_EQ(log_.Count(kRemoved), 0u) << "its own removal stopped";
}

// Redis restarted again while a server removes the entries of its previous instance: the new
// instance is cleaned up once, by one server, under a claim for that instance.
TEST_F(CleanUpUnderWay, MeetingYetAnotherInstanceLeavesItToAClaimOfItsOwn) {
  Begin(60s);
  server_.Kill();
  // a's removal fails, and its tries meet no Redis for a while.
  ASSERT_TRUE(env::Eventually([&] { return log_.Count(kNotRemovedYet) > 0; }, 10s));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(server_.Start());  // from the same dump
  // b meets the new instance; a meets it when it tries its removal again.
  ASSERT_TRUE(Meet(*b_));
  ExpectOneCleanUp();
}

// A start while the table of instances does not answer (locked by another session for longer than
// the cache asks it for) goes on asking: the filled families are read from the source meanwhile,
// and once it answers, the instance met is compared with the one recorded (here an older one), so
// the entries it restored are removed.
TEST(NewRedisInstances, AStartWhileTheirTableDoesNotAnswerAsksAgain) {
  env::LogCapture log;
  ASSERT_TRUE(Database().Exec("DELETE FROM cache_redis_instance"));
  env::PrivateServer server(env::FreePort());
  ASSERT_TRUE(server.Start());
  auto raw = rd::Client::New(On(server));
  ASSERT_TRUE(raw->Set(Context(), env::Key("k"), Entry(9)));  // restored from older data
  ASSERT_TRUE(Database().Exec(
      fmt::format("INSERT INTO cache_redis_instance (place, run_id, cleaned) VALUES ('{}', 'an-older-instance', 1)",
                  server.Addr())));
  auto session = OneSession(Database().Config());
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->ExecContext(Context(), "LOCK TABLES cache_redis_instance WRITE"));
  std::thread unlock([&] {
    std::this_thread::sleep_for(5s);
    (void)session->ExecContext(Context(), "UNLOCK TABLES");
  });
  auto c = CacheOn(On(server));
  c->KeepInstancesIn(Instances());
  EXPECT_EQ(Value(*c, "k"), -1) << "a filled family is read from the source while the table does not answer";
  unlock.join();

  EXPECT_TRUE(env::Eventually([&] { return Gone(*raw, env::Key("k")); }, 20s)) << "the restored entry is removed";
  EXPECT_TRUE(env::Eventually([&] { return Cached(*c, "k", 2); }, 20s));
  EXPECT_EQ(Value(*c, "k"), 2);
  EXPECT_EQ(log.Count("the redis instance last seen cannot be kept"), 0u);
}

// The lease is read from the database's clock as an instant that no session's time zone shifts.
// Here the database server's own time zone has daylight saving (Europe/Berlin), and each claim is
// asked at a moment set for its session around the hour that repeats when it ends (2024-10-27,
// 02:00 to 03:00 local), whose local time names two instants: a live claim is not taken over
// there, and a lapsed one is.
TEST(CleanupLease, IsReadFromAClockNoTimeZoneShifts) {
  velk::test::mysql::PrivateServer mariadb(env::FreePort(), {"TZ=Europe/Berlin"});
  const std::string why = mariadb.Start();
  ASSERT_TRUE(why.empty()) << why;
  {
    auto admin = db::NewDatabase(mariadb.Config());
    ASSERT_TRUE(admin);
    ASSERT_TRUE((*admin)->ExecContext(Context(), "CREATE DATABASE lease"));
  }
  auto handle = db::NewDatabase(mariadb.Config("lease"));
  ASSERT_TRUE(handle);
  ASSERT_TRUE((*handle)->ExecContext(Context(), kInstanceTableDefinition));
  // A session of its own whose clock reads `unix` (seconds).
  auto at = [&](int64_t unix) -> std::shared_ptr<db::ExtContext> {
    auto s = OneSession(mariadb.Config("lease"));
    if (!s) return nullptr;
    EXPECT_TRUE(s->ExecContext(Context(), "SET timestamp = ?", {unix}));
    return s;
  };
  constexpr int64_t kDstEnds = 1729990800;  // 2024-10-27 01:00 UTC: 03:00 summer time becomes 02:00
  {
    // The local time of the repeated hour names two instants; the server reads it as one of them.
    int64_t first = 0, second = 0;
    ASSERT_TRUE(at(kDstEnds - 10)->QueryRowxContext(Context(), "SELECT UNIX_TIMESTAMP(NOW())").Scan({&first}));
    ASSERT_TRUE(at(kDstEnds + 30)->QueryRowxContext(Context(), "SELECT UNIX_TIMESTAMP(NOW())").Scan({&second}));
    ASSERT_TRUE(first - (kDstEnds - 10) == 3600 || second - (kDstEnds + 30) == -3600)
        << "the session's time zone has no repeated hour: " << first << ", " << second;
  }
  using Claim = ca::InstanceStore::Claim;
  struct Case {
    const char* name;
    int64_t claimed, asked;
    Claim second;
  } cases[] = {
      {"claimed 10 s before the repeated hour first begins, asked 10 s into it", kDstEnds - 3610, kDstEnds - 3590,
       Claim::kTaken},
      {"claimed 10 s before the hour first ends, asked 30 s into its repetition", kDstEnds - 10, kDstEnds + 30,
       Claim::kMine},
      {"claimed 10 s before the repeated hour ends, asked 15 s later", kDstEnds + 3590, kDstEnds + 3605, Claim::kTaken},
      {"claimed and asked in the repeated hour, 40 s apart", kDstEnds + 600, kDstEnds + 640, Claim::kMine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE((*handle)->ExecContext(Context(), "DELETE FROM cache_redis_instance"));
    ASSERT_TRUE((*handle)->ExecContext(
        Context(), "INSERT INTO cache_redis_instance (place, run_id, cleaned) VALUES ('p', 'older', 1)"));
    auto first = ca::NewInstanceTable(at(c.claimed))->Take(Context(), "p", "newer", "server-a", 30s);
    ASSERT_TRUE(first) << first.error().Text();
    EXPECT_EQ(*first, Claim::kMine);
    auto second = ca::NewInstanceTable(at(c.asked))->Take(Context(), "p", "newer", "server-b", 30s);
    ASSERT_TRUE(second) << second.error().Text();
    EXPECT_EQ(*second, c.second);
  }
}

namespace {

// The table of owed invalidations, counting the debts its reads hand back.
class CountingDebts final : public ca::DebtStore {
 public:
  explicit CountingDebts(std::shared_ptr<ca::DebtStore> real) : real_(std::move(real)) {}
  velk::Status Keep(const Context& ctx, const std::vector<Debt>& debts) override { return real_->Keep(ctx, debts); }
  velk::Result<std::vector<Debt>> Load(const Context& ctx, int64_t after, const std::vector<IdRange>& also,
                                       size_t limit) override {
    auto got = real_->Load(ctx, after, also, limit);
    if (got) read += got->size();
    ++looks;
    return got;
  }
  velk::Status Remove(const Context& ctx, const std::vector<int64_t>& ids) override { return real_->Remove(ctx, ids); }

  std::atomic<size_t> read{0}, looks{0};

 private:
  std::shared_ptr<ca::DebtStore> real_;
};

std::string OwedRow(const std::string& name) { return fmt::format("('{}', '')", env::Key(name)); }

}  // namespace

// A running server looks at the table of owed invalidations every second for the debts servers
// left at their stop. While Redis does not answer, so that nothing is paid, each look reads only
// the debts kept since the one before, not the 2,000 the server holds already; a debt kept later
// is taken on, and so is one whose statement committed after a later debt's.
TEST(OwedInvalidations, ARunningServerReadsOnlyTheDebtsKeptSinceItsLastLook) {
  ASSERT_TRUE(Database().Exec("DELETE FROM cache_invalidation_owed"));
  env::PrivateServer server(env::FreePort());
  ASSERT_TRUE(server.Start());
  std::string rows;
  for (int i = 0; i < 2000; ++i) rows += (i ? "," : "") + OwedRow("owed:" + std::to_string(i));
  ASSERT_TRUE(Database().Exec("INSERT INTO cache_invalidation_owed (cache_key, writers) VALUES " + rows));
  server.Pause();
  auto counted = std::make_shared<CountingDebts>(ca::NewDebtTable(Database().Handle()));
  auto running = CacheOn(On(server), 200ms);
  running->KeepDebtsIn(counted);
  EXPECT_EQ(running->Owed(), 2000u);

  const size_t read = counted->read, looks = counted->looks;
  ASSERT_TRUE(env::Eventually([&] { return counted->looks >= looks + 3; }, 20s));
  EXPECT_EQ(counted->read - read, 0u) << "the debts held are not read again";
  ASSERT_TRUE(Database().Exec("INSERT INTO cache_invalidation_owed (cache_key, writers) VALUES " + OwedRow("later")));
  EXPECT_TRUE(env::Eventually([&] { return running->Owed() == 2001; }, 10s));
  {
    // Kept in a transaction that commits after a debt kept later.
    auto tx = Database().Handle()->Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE((*tx)->ExecContext(Context(), "INSERT INTO cache_invalidation_owed (cache_key, writers) VALUES " +
                                                  OwedRow("committed-late")));
    ASSERT_TRUE(Database().Exec("INSERT INTO cache_invalidation_owed (cache_key, writers) VALUES " +
                                OwedRow("committed-first")));
    EXPECT_TRUE(env::Eventually([&] { return running->Owed() == 2002; }, 10s));
    ASSERT_TRUE((*tx)->Commit());
  }
  EXPECT_TRUE(env::Eventually([&] { return running->Owed() == 2003; }, 10s)) << "the debt committed late";
  EXPECT_LT(counted->read - read, 100u);

  server.Resume();
  EXPECT_TRUE(env::Eventually([&] { return running->Owed() == 0; }, 30s));
  EXPECT_TRUE(env::Eventually([&] { return Count("cache_invalidation_owed") == 0; }, 10s));
}

// A debt whose statement commits after a later debt's, below the first debt a server reads (at
// its start, or while it runs having read none before), is taken on too.
TEST(OwedInvalidations, ADebtCommittedLateBelowTheFirstOneAServerReadsIsTakenOn) {
  env::PrivateServer server(env::FreePort());
  ASSERT_TRUE(server.Start());
  server.Pause();
  std::vector<std::shared_ptr<ca::Cache>> caches;
  for (const bool at_start : {false, true}) {
    SCOPED_TRACE(at_start ? "read at its start" : "read while it runs");
    const std::string name = at_start ? "start" : "running";
    ASSERT_TRUE(Database().Exec("DELETE FROM cache_invalidation_owed"));
    auto cache = CacheOn(On(server), 200ms);
    caches.push_back(cache);
    if (!at_start) cache->KeepDebtsIn(ca::NewDebtTable(Database().Handle()));
    auto tx = Database().Handle()->Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE((*tx)->ExecContext(Context(), "INSERT INTO cache_invalidation_owed (cache_key, writers) VALUES " +
                                                  OwedRow(name + ":committed-late")));
    ASSERT_TRUE(Database().Exec("INSERT INTO cache_invalidation_owed (cache_key, writers) VALUES " +
                                OwedRow(name + ":committed-first")));
    if (at_start) cache->KeepDebtsIn(ca::NewDebtTable(Database().Handle()));
    EXPECT_TRUE(env::Eventually([&] { return cache->Owed() == 1; }, 10s));
    ASSERT_TRUE((*tx)->Commit());
    EXPECT_TRUE(env::Eventually([&] { return cache->Owed() == 2; }, 10s)) << "the debt committed late";
  }
  server.Resume();
  for (const auto& cache : caches) EXPECT_TRUE(env::Eventually([&] { return cache->Owed() == 0; }, 30s));
  EXPECT_TRUE(env::Eventually([&] { return Count("cache_invalidation_owed") == 0; }, 10s));
}
