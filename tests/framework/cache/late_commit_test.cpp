// A write whose COMMIT went out without its answer keeps its cache fence until the server's
// session that ran it has ended: the COMMIT may still land, late, and an entry filled from the
// former row meanwhile would then answer what the table no longer holds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "framework/cache/cache.h"
#include "framework/cache/write_fence.h"
#include "framework/database/database.h"
#include "tests/support/mysql/tcp_relay.h"
#include "tests/support/mysql/test_database.h"
#include "tests/support/redis/redis_env.h"

namespace ca = velk::framework::cache;
namespace db = velk::framework::database;
namespace rd = velk::framework::redis;
namespace sf = velk::framework::singleflight;
namespace env = velk::testsupport::redis;
using velk::Context;
using namespace std::chrono_literals;

namespace {

Context Within(std::chrono::steady_clock::duration d) { return Context::Background().WithTimeout(d); }

constexpr const char* kUpdate = "UPDATE late_commit SET v = ? WHERE id = 1";

TEST(LateCommit, KeepsTheWritesFenceUntilItsSessionHasEnded) {
  auto& t = velk::test::mysql::TestDatabase::Shared();
  ASSERT_TRUE(t.ok()) << t.error();
  ASSERT_TRUE(t.Exec("CREATE TABLE IF NOT EXISTS late_commit (id INT PRIMARY KEY, v INT NOT NULL); "
                     "REPLACE INTO late_commit VALUES (1, 1)"));
  auto direct = t.Handle();
  ASSERT_TRUE(direct);
  velk::test::mysql::TcpRelay relay(t.server().host, t.server().port);
  ASSERT_TRUE(relay.ok());
  db::Config c = t.Config();
  c.Port = relay.Port();
  c.Timeout = 60s;
  c.Conn.Maximum = 1;
  auto opened = db::NewDatabase(c);
  ASSERT_TRUE(opened) << opened.error().Text();
  std::shared_ptr<db::DB> writer_db = *opened;
  ASSERT_TRUE(writer_db->ExecContext(Within(10s), kUpdate, {int64_t{1}}));
  int64_t session = 0;
  ASSERT_TRUE(writer_db->QueryRowxContext(Within(10s), "SELECT CONNECTION_ID()").Scan({&session}));

  ca::Config cc;
  cc.Prefix = env::KeyPrefix();
  cc.Timeout = 2s;
  auto cache = ca::NewRedisCache(cc, rd::NewConnector(env::SingleConfig(), sf::NewSingleFlightFactory()));
  const std::string key = "late-commit:" + ca::UniqueToken();
  auto stored = [&] {
    int64_t v = -1;
    EXPECT_TRUE(direct->QueryRowxContext(Within(10s), "SELECT v FROM late_commit WHERE id = 1").Scan({&v}));
    return v;
  };

  // The change runs and answers; its COMMIT is held on the way past the deadline.
  relay.HoldFrom("COMMIT");
  std::atomic<bool> cut{false};
  std::thread writer([&] {
    auto fence = ca::WriteFence::TakeOrOwe(Context(), cache, writer_db, {key});
    auto res = writer_db->ExecContext(Within(1500ms), kUpdate, {int64_t{2}});
    cut = !res && res.error().Is(velk::framework::context::ErrDeadlineExceeded());
  });
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (relay.Held() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(relay.Held(), 1);
  // Nothing else of the writer's pool passes either, until the held COMMIT does.
  relay.Pause();
  writer.join();
  ASSERT_TRUE(cut);

  // A read meanwhile finds the former row; it must not stay cached.
  const int64_t before = stored();
  EXPECT_EQ(before, 1);
  bool filled = false;
  if (auto ticket = cache->Ticket(Context(), key); ticket.Usable) {
    auto f = cache->Fill(Context(), key, ticket, boost::json::value(before), {ca::WithCacheValidity(60s)});
    filled = f && *f;
  }
  EXPECT_FALSE(filled);

  relay.Resume();
  // Once the session has ended the fence is lifted, and the key fills again.
  bool lifted = false;
  const auto until_lifted = std::chrono::steady_clock::now() + 20s;
  while (!lifted && std::chrono::steady_clock::now() < until_lifted) {
    lifted = cache->Ticket(Context(), key).Usable;
    if (!lifted) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(lifted);
  // And the writer's session has ended: what it was sent has run.
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < until_lifted) {
    int64_t n = -1;
    EXPECT_TRUE(direct->QueryRowxContext(Within(10s), "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ?",
                                         {session})
                    .Scan({&n}));
    ended = n == 0;
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ended);
  // The held COMMIT and the session's end race each other through the relay: the COMMIT lands, or
  // the end rolls the change back. Either way the cache must answer what the table holds.
  const int64_t after = stored();
  EXPECT_TRUE(after == 1 || after == 2) << after;
  auto got = cache->Get(Context(), key);
  if (got) {
    EXPECT_EQ(got->as_double(), static_cast<double>(after)) << "the cache answers what the table does not hold";
  }
  (void)cache->Clear(Context(), key);
}

}  // namespace
