/*
 * Tests how requests counted per time cycle turn into a number of seconds: the cycle's length,
 * plus extra once a cycle's count passes the limit. The step functions are checked on their own,
 * then an in-memory regulator, then one that keeps its counters in Redis. Time comes from a clock
 * set by hand, so a test picks the cycle that requests fall in, moves on, and calls OptimizeLimit
 * to have the limit worked out again from finished cycles. The Redis tests also read and write the
 * stored keys directly, so they pin the key and field names.
 */
#include "pkg/regulator/regulator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "framework/distributed/lock.h"
#include "framework/redis/client.h"
#include "framework/redis/connector.h"
#include "framework/singleflight/singleflight.h"
#include "tests/support/redis/redis_env.h"

namespace rg = velk::regulator;
namespace tr = velk::testsupport::redis;
using velk::Context;

TEST(StepAlgorithms, TableAtLimit100Cycle30) {
  struct {
    // In these rows fast1 is c / 100 in whole numbers once c passes the limit (250 gives 2, 1600
    // gives 16). fast2 agrees at 250 but is back to 1 at 1500 and 1600.
    int64_t c, one, fast1, fast2;
  } cases[] = {{100, 0, 0, 0}, {101, 1, 1, 1}, {250, 1, 2, 2}, {1600, 1, 16, 1}, {1500, 1, 15, 1}};
  for (const auto& k : cases) {
    EXPECT_EQ(rg::RegulateStepOneAlgorithm(k.c, 100, 30), k.one) << k.c;
    EXPECT_EQ(rg::RegulateStepFast1Algorithm(k.c, 100, 30), k.fast1) << k.c;
    EXPECT_EQ(rg::RegulateStepFast2Algorithm(k.c, 100, 30), k.fast2) << k.c;
  }
  // Undefined corners still give a whole extra second and never divide by zero.
  EXPECT_EQ(rg::RegulateStepFast1Algorithm(5, 0, 30), 1);
  EXPECT_EQ(rg::RegulateStepFast2Algorithm(5, 0, 30), 1);
  EXPECT_EQ(rg::RegulateStepFast2Algorithm(500, 100, 1), 1);
}

namespace {
// A clock the test sets by hand (Unix seconds).
struct Clock {
  // Shared, so the regulator's options and the test read the same value. 30 * 1000 is the first
  // second of cycle 1000 when a cycle lasts 30 s.
  std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(30 * 1000);
  rg::Option Opt() const {
    // The lambda captures this copy of the pointer rather than the Clock itself, so a later store
    // to `now` reaches a regulator already built.
    auto n = now;
    return rg::WithNowFunc([n] { return n->load(); });
  }
};
}  // namespace

TEST(MemoryRegulator, ThirdRequestOverTheLimitWaitsOneMore) {
  Clock clock;
  auto r = rg::NewMemoryRegulator({rg::WithCycleTime(30), rg::WithInitializeLimitPerSeconds(2), clock.Opt()});
  EXPECT_EQ(r->Next(), 30);
  EXPECT_EQ(r->Next(), 30);
  // The third request in a cycle limited to 2 x 1, hence 30 + 1.
  EXPECT_EQ(r->Next(), 31);
  auto m = r->Metrics({});
  ASSERT_TRUE(m);
  ASSERT_EQ(m->CycleHistories.size(), 1u);
  EXPECT_EQ(m->CycleHistories[0].Total, 3);
  EXPECT_EQ(m->CycleHistories[0].Delays, 1);
  EXPECT_EQ(m->CycleHistories[0].Timestamp, 30 * 1000);
  // The clock never moved, so all three requests count in second 0 of the cycle.
  EXPECT_EQ(m->CycleHistories[0].EverySeconds[0], 3);

  r->SetCycleTime(10);
  r->SetCycleTime(0);  // ignored
  EXPECT_EQ(r->GetCycleTime(), 10);
  EXPECT_TRUE(r->Metrics({})->CycleHistories.empty());  // only keys of the current length
}

TEST(MemoryRegulator, ReestimatesFromThreeFinishedCyclesAndCleansExpired) {
  Clock clock;
  auto r = rg::NewMemoryRegulator({rg::WithCycleTime(30), rg::WithInitializeLimitPerSeconds(1000), clock.Opt()});
  int64_t cur = 1000;
  auto fill = [&](int64_t cycle, int n) {
    // One second into the given cycle; the clock may go backwards between calls, which lets older
    // cycles be filled later.
    clock.now->store(cycle * 30 + 1);
    for (int i = 0; i < n; ++i) r->Next();
  };
  fill(cur - 2, 600);
  fill(cur - 1, 900);
  // The first second of cycle 1000, so cycles 998 and 999 count as finished.
  clock.now->store(cur * 30);
  r->OptimizeLimit();
  EXPECT_EQ(r->GetLimitPerSecond(), 1000);  // two finished cycles change nothing

  // Cycle 997 is the third finished one: 300 + 600 + 900 = 1800 requests.
  fill(cur - 3, 300);
  fill(cur - 40, 5);  // older than the kept history: removed
  clock.now->store(cur * 30);
  testing::internal::CaptureStderr();
  r->OptimizeLimit();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r->GetLimitPerSecond(), 20);  // 1800 requests over 90 s
  EXPECT_NE(err.find("memory regulator optimize will clean 1 expired history\n"), std::string::npos) << err;
  EXPECT_NE(err.find("optimize 3 cycle has 1800 request, and limit change 1000 => 20\n"), std::string::npos) << err;
  auto h = r->LimitHistory({}, 0);
  ASSERT_TRUE(h);
  // A single entry: the earlier OptimizeLimit, which left the limit at 1000, recorded nothing.
  ASSERT_EQ(h->size(), 1u);
  EXPECT_EQ((*h)[0].Before, 1000);
  EXPECT_EQ((*h)[0].After, 20);
}

namespace {
// Gives each Redis test its own client, locker, clock and key prefix. SetUp must have run before
// Opts or CounterKey is used, as both read the prefix.
class RedisRegulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = velk::framework::redis::Client::New(tr::SingleConfig());
    auto cfg = tr::SingleConfig();
    connector_ = velk::framework::redis::NewConnector(cfg, velk::framework::singleflight::NewSingleFlightFactory());
    locker_ = velk::framework::distributed::NewRedisLockerFactory(std::nullopt, connector_);
    // The running test's name is part of the prefix, which keeps the tests' counters and published
    // limits apart.
    prefix_ = tr::Key(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ":";
  }
  std::vector<rg::Option> Opts(int64_t limit = 100) {
    return {rg::WithCycleTime(30), rg::WithInitializeLimitPerSeconds(limit), rg::WithRedisKeyPrefix(prefix_),
            rg::WithLocker(locker_), clock_.Opt()};
  }
  // The key of cycle `i`, which is Unix seconds / 30: the clock's starting 30000 gives 1000. The
  // "30s" part has to match the cycle time in Opts.
  std::string CounterKey(int64_t i) { return prefix_ + "RedisRegulator|30s|" + std::to_string(i); }
  std::shared_ptr<velk::framework::redis::Client> client_;
  std::shared_ptr<velk::framework::redis::Connector> connector_;
  std::shared_ptr<velk::framework::distributed::Factory> locker_;
  std::string prefix_;
  Clock clock_;
};
}  // namespace

TEST_F(RedisRegulatorTest, FirstRequestOfACycleSetsTheCounterFieldsAndExpiry) {
  auto r = rg::NewRedisRegulator(client_, Opts());
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->Next(), 30);
  std::string key = CounterKey(1000);
  // Polled, since the expiry may be set after Next has returned.
  ASSERT_TRUE(tr::Eventually(
      [&] {
        auto ttl = client_->Do({}, {"TTL", key});
        return ttl && ttl->Integer() > 0;
      },
      std::chrono::milliseconds(3000)));
  auto ttl = client_->Do({}, {"TTL", key});
  EXPECT_EQ(ttl->Integer(), 630);
  // Waited for separately: an expiry on the key does not show that "limit" is written yet.
  ASSERT_TRUE(tr::Eventually([&] { return client_->Do({}, {"HGET", key, "limit"})->AsInteger() == 100; },
                             std::chrono::milliseconds(3000)));
  EXPECT_EQ(client_->Do({}, {"HGET", key, "timestamp"})->AsInteger(), 30000);
  EXPECT_EQ(client_->Do({}, {"HGET", key, "all"})->AsInteger(), 1);
  // Field "0" counts the cycle's first second, as 30000 is a multiple of 30.
  EXPECT_EQ(client_->Do({}, {"HGET", key, "0"})->AsInteger(), 1);
  // A later request of the cycle leaves "timestamp" and "limit" alone.
  ASSERT_TRUE(client_->Do({}, {"HSET", key, "limit", "7"}));
  (*r)->Next();
  // 7 differs from the configured 100, so a rewrite by the second request would show.
  EXPECT_EQ(client_->Do({}, {"HGET", key, "limit"})->AsInteger(), 7);
}

TEST_F(RedisRegulatorTest, PublishedLimitIsAdopted) {
  // Stored before the regulator exists, which still starts from its own 100 and takes over 120 on
  // a request.
  ASSERT_TRUE(client_->Set({}, prefix_ + "RedisRegulatorOption|30s|limit", "120"));
  auto r = rg::NewRedisRegulator(client_, Opts(100));
  ASSERT_TRUE(r);
  testing::internal::CaptureStderr();
  (*r)->Next();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ((*r)->GetLimitPerSecond(), 120);
  EXPECT_NE(err.find("redis regulator sync limit 100 => 120 from redis\n"), std::string::npos) << err;
}

TEST_F(RedisRegulatorTest, ReestimationUsesTheSpecifiedDivisorAndPublishes) {
  // Cycles 100 (current, dropped), 99, 98, 97 with y = 30: k = 3, b = 99, a = 97, D = 60.
  int64_t sums[] = {61 * 7, 1, 1};
  ASSERT_TRUE(client_->Do({}, {"HSET", CounterKey(100), "all", "5"}));
  // Cycle 99 gets 427 requests, 98 and 97 one each. Only the "all" field is written, so the
  // estimate has to work from that alone.
  for (int j = 0; j < 3; ++j) ASSERT_TRUE(client_->Do({}, {"HSET", CounterKey(99 - j), "all", std::to_string(sums[j])}));
  // Second 3003 lies in cycle 100, which makes that cycle the unfinished one.
  clock_.now->store(100 * 30 + 3);
  auto r = rg::NewRedisRegulator(client_, Opts(100));
  ASSERT_TRUE(r);
  testing::internal::CaptureStderr();
  (*r)->OptimizeLimit();
  testing::internal::GetCapturedStderr();
  // The sums add up to 429, and 429 / 61 is about 7.03, which rounds up to 8. Dividing by the full
  // 90 seconds would give 5, so the result tells the two divisors apart.
  int64_t want = static_cast<int64_t>(std::ceil((61.0 * 7 + 2) / 61.0));
  EXPECT_EQ((*r)->GetLimitPerSecond(), want);
  // The new limit is already in force locally; its copy in Redis may arrive later, so it is polled
  // for.
  ASSERT_TRUE(tr::Eventually(
      [&] {
        auto v = client_->Get({}, prefix_ + "RedisRegulatorOption|30s|limit");
        return v && *v == std::to_string(want);
      },
      std::chrono::milliseconds(3000)));
  auto h = (*r)->LimitHistory({}, 0);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->size(), 1u);
  EXPECT_EQ((*h)[0].Before, 100);
  EXPECT_EQ((*h)[0].After, want);
  auto m = (*r)->Metrics({});
  ASSERT_TRUE(m);
  // The metrics include the current cycle, which the estimate left out: 100, 99, 98 and 97.
  ASSERT_EQ(m->CycleHistories.size(), 4u);
  EXPECT_EQ(m->CycleHistories[0].Total, 5);  // newest first
}

TEST_F(RedisRegulatorTest, UnreachableRedisAnswersTheCycleAndNeedsALocker) {
  auto cfg = tr::SingleConfig();
  // A free port, so nothing is expected to answer there and commands fail.
  cfg.Host = "127.0.0.1:" + std::to_string(tr::FreePort());
  auto down = velk::framework::redis::Client::New(cfg);
  auto r = rg::NewRedisRegulator(down, Opts());
  ASSERT_TRUE(r);
  testing::internal::CaptureStderr();
  // Without a count from Redis the answer falls back to the plain cycle length, and the failure is
  // only logged.
  EXPECT_EQ((*r)->Next(), 30);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("redis regulator Next exec pipe fail: "), std::string::npos) << err;
  // A failed key scan reports itself and leaves the metrics without history.
  testing::internal::CaptureStderr();
  auto m = (*r)->Metrics({});
  err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->CycleHistories.empty());
  EXPECT_NE(err.find("scan history fail: "), std::string::npos) << err;
  // Unlike Metrics, which still answers with empty histories, the limit history comes back as a
  // failure.
  EXPECT_FALSE((*r)->LimitHistory({}, 0));

  // Uses the reachable client and leaves out WithLocker, so the refusal comes from the options and
  // not from the connection.
  auto no_locker = rg::NewRedisRegulator(client_, {rg::WithCycleTime(30), rg::WithInitializeLimitPerSeconds(1)});
  ASSERT_FALSE(no_locker);
  EXPECT_EQ(no_locker.error().Text(), "need init locker");
}
