// The distributed lock against the real Redis server.
#include "framework/distributed/lock.h"

#include <gtest/gtest.h>

#include <latch>
#include <regex>
#include <thread>

#include "framework/utils/time.h"
#include "tests/support/redis/log_capture.h"
#include "tests/support/redis/redis_env.h"

namespace dl = velk::framework::distributed;
namespace rd = velk::framework::redis;
namespace sf = velk::framework::singleflight;
namespace env = velk::testsupport::redis;
using velk::Context;
using namespace std::chrono_literals;

namespace {

// Gives each test a locker factory to exercise and a separate raw client, so that a test can read
// or overwrite a key on Redis without going through the lock code.
class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connector_ = rd::NewConnector(env::SingleConfig(), sf::NewSingleFlightFactory());
    factory_ = dl::NewRedisLockerFactory(std::nullopt, connector_);
    raw_ = rd::Client::New(env::SingleConfig());
  }

  // The lock names carry the test's key prefix; the Redis key is "TessalyLocker:" + name.
  static std::string Name(const std::string& n) { return env::Key(n); }
  static std::string KeyOf(const std::string& n) { return "TessalyLocker:" + Name(n); }
  // True only when the read fails with the not-exists error. A read that fails for another reason
  // counts as not gone, so polling goes on instead of passing on an outage.
  bool Gone(const std::string& n) { return rd::IsNotExistsError(env::ErrorOf(raw_->Get(Context(), KeyOf(n)))); }

  std::shared_ptr<rd::Connector> connector_;
  std::shared_ptr<dl::Factory> factory_;
  std::shared_ptr<rd::Client> raw_;
  Context ctx_;
};

}  // namespace

TEST_F(LockTest, OfTwoConcurrentCallersExactlyOneAcquires) {
  // Two factories over two connectors stand for two server instances.
  auto other = dl::NewRedisLockerFactory(std::nullopt, rd::NewConnector(env::SingleConfig(), sf::NewSingleFlightFactory()));
  std::shared_ptr<dl::Generator> gens[2] = {factory_->Give(Name("x")), other->Give(Name("x"))};
  velk::Result<std::shared_ptr<dl::Lock>> got[2];
  // The latch holds both threads until the second arrives, so the two GetLock calls overlap as
  // closely as possible.
  std::latch start(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each thread writes only its own slot and the slots are read after the joins, so the array
      // needs no mutex.
      got[i] = gens[i]->GetLock(Context());
    });
  for (auto& t : threads) t.join();
  // If the first result is good, the failure must be in the second, so the message takes its error
  // from there.
  ASSERT_TRUE(got[0] && got[1]) << (got[0] ? got[1] : got[0]).error().Text();
  // Losing the race is not an error: the loser gets a successful result that holds a null pointer.
  ASSERT_NE(*got[0] == nullptr, *got[1] == nullptr);  // exactly one lock

  auto value = raw_->Get(ctx_, KeyOf("x"));
  ASSERT_TRUE(value);
  // The stored value is an RFC 3339 timestamp with up to nine fraction digits and either Z or a
  // numeric offset.
  EXPECT_TRUE(std::regex_match(*value, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d))")))
      << *value;
  auto t = velk::framework::utils::Time::ParseRFC3339(*value);
  ASSERT_TRUE(t);
  EXPECT_LT(std::chrono::abs(velk::framework::utils::Time::Now().Sub(*t)), 5s);
  auto pttl = raw_->Do(ctx_, {"PTTL", KeyOf("x")})->Integer();
  // PTTL answers -1 for a key without expiry and -2 for a missing key, so a positive value rules
  // out both.
  EXPECT_GT(pttl, 0);
  EXPECT_LE(pttl, 10000);  // the default timeout, 10 s

  auto& held = *got[0] ? *got[0] : *got[1];
  EXPECT_TRUE(held->Release());
  // The key may outlive the Release call for a moment, hence the polling. Its 5 s bound is below
  // the 10 s default timeout, so expiry alone could not make this pass.
  EXPECT_TRUE(env::Eventually([&] { return Gone("x"); }, 5000ms));
}

TEST_F(LockTest, ReleaseLetsTheWatcherRemoveTheKeyForTheNextHolder) {
  env::LogCapture log;
  auto gen = factory_->Give(Name("r"));
  auto lock = gen->GetLock(ctx_);
  ASSERT_TRUE(lock && *lock);
  EXPECT_EQ(*gen->GetLock(ctx_), nullptr);  // held: no lock, no error
  EXPECT_FALSE((*lock)->IsRelease());
  EXPECT_TRUE((*lock)->Release());
  EXPECT_TRUE((*lock)->IsRelease());
  // Only the first Release of a lock reports true; repeating it is harmless and reports false.
  EXPECT_FALSE((*lock)->Release());
  ASSERT_TRUE(env::Eventually([&] { return Gone("r"); }, 5000ms));
  auto next = gen->GetLock(ctx_);
  ASSERT_TRUE(next && *next);
  (*next)->Release();

  // Two deletions are expected, one for the first lock and one for the next holder's.
  ASSERT_TRUE(env::Eventually([&] { return log.Count("lock value is my lock value, del key") == 2; }, 5000ms));
  auto lines = log.Lines("release locker by signal");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("\"lockKey\":\"" + KeyOf("r") + "\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"lockValue\":"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"duration\":"), std::string::npos) << lines[0];
}

TEST_F(LockTest, TimeoutRemovesTheKeyButLeavesTheLockUnreleased) {
  env::LogCapture log;
  auto lock = factory_->Give(Name("t"), {dl::WithTimeout(300ms)})->GetLock(ctx_);
  ASSERT_TRUE(lock && *lock);
  // The watcher and the key's own expiry race to remove it; either way it goes.
  ASSERT_TRUE(env::Eventually([&] { return log.Count("release locker by timeout") == 1 && Gone("t"); }, 5000ms));
  // Running out of time does not mark the lock as released, so the first Release afterwards still
  // reports true.
  EXPECT_FALSE((*lock)->IsRelease());
  EXPECT_TRUE((*lock)->Release());
  EXPECT_FALSE((*lock)->Release());
}

TEST_F(LockTest, WatcherLeavesAKeyThatAnotherHolderNowHolds) {
  env::LogCapture log;
  auto gen = factory_->Give(Name("w"));
  auto lock = gen->GetLock(ctx_);
  ASSERT_TRUE(lock && *lock);
  auto kept = factory_->Give(Name("kept"))->GetLock(ctx_);
  ASSERT_TRUE(kept && *kept);
  // Overwriting the key imitates a lock that was lost and then taken by another holder: the stored
  // value no longer matches the one this lock wrote.
  ASSERT_TRUE(raw_->Set(ctx_, KeyOf("w"), "someone else", 10s));
  ASSERT_TRUE((*lock)->Release());
  // The last owner of the factory joins its watchers: the released one has run its script by
  // then, the one still held stops waiting and leaves its key to expire.
  gen.reset();
  // The generator is dropped before the factory so that neither handle in the test keeps the
  // factory alive; the log counts below are final only once the watchers are joined.
  factory_.reset();
  EXPECT_EQ(log.Count("release locker by signal"), 1u);
  // The watcher did get the release signal, but the value differed, so it deleted nothing.
  EXPECT_EQ(log.Count("lock value is my lock value, del key"), 0u);
  EXPECT_EQ(*raw_->Get(ctx_, KeyOf("w")), "someone else");
  EXPECT_FALSE(Gone("kept"));
  EXPECT_FALSE((*kept)->IsRelease());
}

TEST_F(LockTest, ZeroTimeoutSetsAKeyWithoutExpiryThatTheWatcherRemovesAtOnce) {
  env::LogCapture log;
  auto lock = factory_->Give(Name("z"), {dl::WithTimeout(0ns)})->GetLock(ctx_);
  ASSERT_TRUE(lock) << lock.error().Text();
  ASSERT_NE(*lock, nullptr);
  // A zero timeout must not fall back to the default: that would keep the key for 10 s, past this
  // 5 s bound.
  ASSERT_TRUE(env::Eventually([&] { return Gone("z"); }, 5000ms));
  EXPECT_TRUE(env::Eventually([&] { return log.Count("release locker by timeout") == 1; }, 5000ms));
}

TEST_F(LockTest, BlockedGetWaitsForTheHolderOrTheContext) {
  auto holder = factory_->Give(Name("b"))->GetLock(ctx_);
  ASSERT_TRUE(holder && *holder);
  auto waiting = factory_->Give(Name("b"), {dl::WithBlockRetryInterval(50ms)});

  // The holder's lock lasts 10 s by default, so within 300 ms only the context can end this wait.
  auto timed_out = waiting->GetLockBlocked(Context().WithTimeout(300ms));
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().Is(velk::framework::context::ErrDeadlineExceeded())) << timed_out.error().Text();

  // Releases after 150 ms, while the main thread is already retrying every 50 ms.
  std::thread releaser([&] {
    std::this_thread::sleep_for(150ms);
    (*holder)->Release();
  });
  auto got = waiting->GetLockBlocked(Context().WithTimeout(10s));
  // The join comes before the assertions because a failed ASSERT returns from the test, and
  // destroying a joinable thread terminates the process.
  releaser.join();
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_NE(*got, nullptr);
  (*got)->Release();
}

TEST_F(LockTest, RedisFailureIsAnOperatorError) {
  env::LogCapture log;
  auto cfg = env::SingleConfig();
  // Points at a local port picked as free, so the connection should fail without a server there.
  cfg.Host = "127.0.0.1:" + std::to_string(env::FreePort());
  cfg.Retries = 0;
  auto down = dl::NewRedisLockerFactory(std::nullopt, rd::NewConnector(cfg, sf::NewSingleFlightFactory()));
  auto r = down->Give("f", {dl::WithTimeout(2s)})->GetLock(ctx_);
  ASSERT_FALSE(r);
  // rfind with position 0 is a prefix test; the rest of the text depends on the underlying
  // connection error and is left open.
  EXPECT_EQ(r.error().Text().rfind("redis operator failed: execute setnx failed redis server unreachable: ", 0), 0u)
      << r.error().Text();
  // Both sentinels must be findable in one chain: callers can test for the general operator
  // failure or for the unreachable server.
  EXPECT_TRUE(r.error().Is(dl::ErrRedisOperatorFailed()));
  EXPECT_TRUE(r.error().Is(rd::ErrRedisServerUnreachable()));
  auto lines = log.Lines("invoke redis SetNX failed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"key\":\"TessalyLocker:f\""), std::string::npos) << lines[0];
  // The duration is logged in nanoseconds: 2 s becomes 2000000000.
  EXPECT_NE(lines[0].find("\"timeout\":2000000000"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"lockValue\":"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"level\":\"ERROR\""), std::string::npos) << lines[0];

  // The blocked form gives the same error at once.
  auto blocked = down->Give("f")->GetLockBlocked(ctx_);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().Is(dl::ErrRedisOperatorFailed()));
}

TEST(LockConfig, Defaults) {
  auto c = dl::DefaultRedisLockerConfig();
  EXPECT_EQ(c.RedisKeyPrefix, "TessalyLocker:");
  EXPECT_EQ(c.LockDefaultTimeout, 10s);
  EXPECT_EQ(c.BlockedGetInterval, 100ms);
}
