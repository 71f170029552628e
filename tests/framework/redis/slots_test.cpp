// Pieces of the Redis layer that need no server: slots, routing keys, addresses, expiry words,
// the choice of mode and the registry key.
#include <gtest/gtest.h>

#include "framework/redis/client.h"
#include "framework/redis/connection.h"
#include "framework/redis/slots.h"

namespace rd = velk::framework::redis;

TEST(Slots, Crc16AndHashTags) {
  // 0x31C3 is 12739. That is below the 16384 slots of a cluster, so the same key has slot 12739 in
  // the table below.
  EXPECT_EQ(rd::Crc16("123456789"), 0x31C3);
  // Expected slots as `CLUSTER KEYSLOT` answers them.
  const std::pair<std::string, int> cases[] = {
      {"foo", 12182},           {"hello", 866},           {"123456789", 12739},
      {"{user1000}.following", 3443}, {"user1000", 3443}, {"foo{}{bar}", 8363},
      {"foo{{bar}}zap", 4015},  {"foo{bar}{zap}", 5061},   {"{}", 15257},
      {"", 0},
  };
  // Only a non-empty tag between the first { and the next } is hashed. So {user1000}.following
  // lands on 3443 with user1000, foo{{bar}}zap hashes "{bar", and foo{}{bar} is hashed whole
  // because its first tag is empty.
  for (const auto& [key, slot] : cases) EXPECT_EQ(rd::KeySlot(key), slot) << key;
}

TEST(Slots, CommandKeyRoutesOnTheFirstKey) {
  using C = rd::Command;
  // For EVAL and EVALSHA the third word is the number of keys: with 2 the key is the word after
  // it, "a", and with 0 the "x" is an argument, not a key. Names match in either case, and a DEL
  // without arguments gives no key.
  const std::pair<C, std::optional<std::string>> cases[] = {
      {C{"GET", "k"}, "k"},
      {C{"set", "k", "v", "NX"}, "k"},
      {C{"EVAL", "return 1", "2", "a", "b", "x"}, "a"},
      {C{"evalsha", "abc", "0", "x"}, std::nullopt},
      {C{"PING"}, std::nullopt},
      {C{"SCAN", "0", "MATCH", "p*"}, std::nullopt},
      {C{"cluster", "slots"}, std::nullopt},
      {C{"DEL"}, std::nullopt},
  };
  for (const auto& [cmd, key] : cases) {
    auto got = rd::CommandKey(cmd);
    // Must stop the test on a mismatch, because *got is read below whenever a key is expected.
    ASSERT_EQ(got.has_value(), key.has_value()) << cmd[0];
    if (key) {
      EXPECT_EQ(*got, *key);
    }
  }
}

TEST(Address, ParsesHostAndPort) {
  struct Case {
    std::string in;
    bool ok;
    std::string host;
    int port;
  };
  const Case cases[] = {
      {"127.0.0.1:6380", true, "127.0.0.1", 6380}, {"redis.local", true, "redis.local", 6379},
      {"[::1]:7000", true, "::1", 7000},           {":6390", true, "127.0.0.1", 6390},
      {"host:", false, "", 0},                     {"host:99999", false, "", 0},
      {"::1:6379", false, "", 0},                  {"[::1", false, "", 0},
      {" 127.0.0.1:1", true, " 127.0.0.1", 1},  // no trimming: the dial fails later
  };
  for (const auto& c : cases) {
    auto ep = rd::detail::ParseAddress(c.in);
    ASSERT_EQ(ep.has_value(), c.ok) << c.in;
    // A rejected address has no endpoint to read; its host and port in the table are only fillers.
    if (!c.ok) continue;
    EXPECT_EQ(ep->host, c.host) << c.in;
    EXPECT_EQ(ep->port, c.port) << c.in;
  }
}

TEST(Expiry, WholeSecondsUseExAndFinerUsePx) {
  using namespace std::chrono_literals;
  // Zero and negative times add no words. 1500 ms is not a whole number of seconds, so it goes out
  // as PX, and 300 us is raised to 1 ms because Redis refuses an expiry of 0.
  const std::pair<std::chrono::nanoseconds, rd::Command> cases[] = {
      {0ns, {}}, {-5s, {}}, {30s, {"EX", "30"}}, {1500ms, {"PX", "1500"}}, {300us, {"PX", "1"}},
  };
  for (const auto& [ttl, words] : cases) {
    rd::Command cmd;
    rd::AppendExpiry(cmd, ttl);
    EXPECT_EQ(cmd, words) << ttl.count();
  }
}

TEST(Client, ModeFollowsTheSettingsWithoutContactingAServer) {
  struct Case {
    std::string host;
    std::string master;
    bool force;
    rd::Client::Mode mode;
  };
  // ForceCluster wins over a master name, and a master name wins over the number of hosts. With
  // neither set, two hosts mean a cluster and one host a single server.
  const Case cases[] = {
      {"127.0.0.1:1", "", false, rd::Client::Mode::Single},
      {"127.0.0.1:1,127.0.0.1:2", "", false, rd::Client::Mode::Cluster},
      {"127.0.0.1:1,127.0.0.1:2", "m", false, rd::Client::Mode::Sentinel},
      {"127.0.0.1:1", "m", true, rd::Client::Mode::Cluster},
      {"127.0.0.1:1", "", true, rd::Client::Mode::Cluster},
  };
  for (const auto& c : cases) {
    auto cfg = rd::DefaultConfig();
    cfg.Host = c.host;
    cfg.MasterName = c.master;
    cfg.ForceCluster = c.force;
    auto client = rd::Client::New(cfg);
    EXPECT_EQ(client->mode(), c.mode) << c.host << " " << c.master;
    EXPECT_EQ(client->Config().Host, c.host);
    // New opens no connection, so the addresses in the table need no listener.
    EXPECT_EQ(client->Stats().total, 0u);
  }
}

TEST(Config, DefaultsAndRegistryKey) {
  auto cfg = rd::DefaultConfig();
  EXPECT_EQ(cfg.Host, "127.0.0.1:6379");
  EXPECT_EQ(cfg.Timeout, std::chrono::seconds(5));
  EXPECT_EQ(cfg.PoolSize, 5);
  EXPECT_EQ(cfg.IdleConn, 2);
  EXPECT_EQ(cfg.Retries, 1);
  EXPECT_TRUE(cfg.TraceEnable);
  EXPECT_TRUE(cfg.MetricsEnable);
  EXPECT_FALSE(cfg.ForceCluster);
  EXPECT_FALSE(cfg.DisablePingOnConnect);
  EXPECT_EQ(cfg.dsn(), "redis://:@127.0.0.1:6379/0");
  cfg.Username = "u";
  cfg.Password = "p";
  cfg.Host = "h1:1,h2:2";
  cfg.DB = 3;
  // The key holds user, password, hosts and DB, so a change to any of them gives another registry
  // entry. Timeout, pool size and retries do not appear in it.
  EXPECT_EQ(cfg.dsn(), "redis://u:p@h1:1,h2:2/3");
}
