// The client in sentinel mode against the master-replica pair of scripts/services-extra.sh. One
// case fails the pair over, so these cases hold a CTest resource lock.
#include <gtest/gtest.h>

#include <thread>

#include "framework/redis/client.h"
#include "framework/redis/errors.h"
#include "tests/support/redis/redis_env.h"

namespace rd = velk::framework::redis;
namespace env = velk::testsupport::redis;
using velk::Context;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<rd::Client> Plain(const std::string& addr, const std::string& user, const std::string& password) {
  auto cfg = env::SingleConfig();
  cfg.Host = addr;
  cfg.Username = user;
  cfg.Password = password;
  return rd::Client::New(cfg);
}

std::shared_ptr<rd::Client> Sentinel() { return Plain(env::SentinelAddr(), "", env::SentinelPassword()); }
std::shared_ptr<rd::Client> PairNode(const std::string& addr) { return Plain(addr, env::PairUser(), env::PairPassword()); }

std::string MasterBySentinel() {
  auto r = Sentinel()->Do(Context(), {"SENTINEL", "get-master-addr-by-name", env::SentinelMasterName()});
  if (!r || r->size() != 2) return {};
  return std::string((*r)[0].Str()) + ":" + std::string((*r)[1].Str());
}

}  // namespace

TEST(Sentinel, ReachesTheMasterTheSentinelNames) {
  auto c = rd::Client::New(env::SentinelConfig());
  ASSERT_EQ(c->mode(), rd::Client::Mode::Sentinel);
  Context ctx;
  auto role = c->Do(ctx, {"ROLE"});
  ASSERT_TRUE(role) << role.error().Text();
  EXPECT_EQ((*role)[0].Str(), "master");
  ASSERT_TRUE(c->Set(ctx, env::Key("s"), "through-sentinel"));
  auto direct = PairNode(MasterBySentinel())->Get(ctx, env::Key("s"));
  ASSERT_TRUE(direct) << direct.error().Text();
  EXPECT_EQ(*direct, "through-sentinel");
  EXPECT_EQ(*c->Del(ctx, {env::Key("s")}), 1);
}

TEST(Sentinel, WrongSentinelPasswordOrNameFails) {
  auto cfg = env::SentinelConfig();
  cfg.SentinelPassword = "wrong";
  auto r = rd::Client::New(cfg)->Ping(Context());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text().rfind("redis: all sentinels specified in configuration are unreachable: WRONGPASS", 0), 0u)
      << r.error().Text();

  cfg = env::SentinelConfig();
  cfg.MasterName = "no-such-master";
  r = rd::Client::New(cfg)->Ping(Context());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("knows no master named no-such-master"), std::string::npos) << r.error().Text();
}

TEST(Sentinel, FindsTheNewMasterAfterAFailOver) {
  auto c = rd::Client::New(env::SentinelConfig());
  Context ctx;
  ASSERT_TRUE(c->Set(ctx, env::Key("fo"), "before"));
  std::string old_master = MasterBySentinel();
  ASSERT_FALSE(old_master.empty());

  // The replica must be in sync before the sentinel agrees to promote it.
  bool started = env::Eventually(
      [&] {
        auto r = Sentinel()->Do(ctx, {"SENTINEL", "FAILOVER", env::SentinelMasterName()});
        return r.has_value();
      },
      30s);
  ASSERT_TRUE(started);
  ASSERT_TRUE(env::Eventually([&] { return MasterBySentinel() != old_master; }, 60s));
  std::string new_master = MasterBySentinel();
  // Turn the old master into a replica of the new one, as the sentinel does some seconds later,
  // so that the client's pooled connections to it answer READONLY (or are dropped) instead of
  // taking the write.
  auto sep = new_master.rfind(':');
  ASSERT_TRUE(PairNode(old_master)->Do(ctx, {"REPLICAOF", new_master.substr(0, sep), new_master.substr(sep + 1)}));
  ASSERT_EQ((*PairNode(old_master)->Do(ctx, {"ROLE"}))[0].Str(), "slave");

  auto set = c->Set(ctx, env::Key("fo"), "after");
  ASSERT_TRUE(set) << set.error().Text();
  auto direct = PairNode(new_master)->Get(ctx, env::Key("fo"));
  ASSERT_TRUE(direct) << direct.error().Text();
  EXPECT_EQ(*direct, "after");
  EXPECT_EQ(*c->Del(ctx, {env::Key("fo")}), 1);
}
