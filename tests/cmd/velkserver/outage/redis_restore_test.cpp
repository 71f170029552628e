// The real server over a Redis of its own that comes back from a saved dump (SAVE, kill -9, start
// again): the records kept only in Redis answer as before, while the clean-up of what the server
// fills runs and after it, and a policy it fills is read from its row again. The first reads after
// a restart, while every connection of the server's pool sat idle, answer those records; while
// Redis cannot answer, they answer a failure, never success with nothing.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "cmd/velkserver/internal/config/config.h"
#include "cmd/velkserver/internal/svc/runtime_services.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/cache/cache.h"
#include "framework/redis/client.h"
#include "pkg/entity/runtime.h"
#include "pkg/service/runtime/terminal_runtime_service.h"
#include "tests/support/mysql/test_database.h"
#include "tests/support/redis/redis_env.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace json = boost::json;
namespace env = velk::testsupport::redis;
namespace rd = velk::framework::redis;
using velk::testing::FakeBackends;
using velk::testing::HttpReply;
using velk::testing::TestServer;
using namespace std::chrono_literals;

// Kills, stops, pauses and restarts a private Redis under a real server, and checks over HTTP what
// the server still answers. The base fixture starts Redis, empties the tables it depends on and
// then starts the server against that address; the derived fixture adds a wider pool and a set of
// saved records. Records go in through the server's own runtime service and come back through the
// routes, or through a separate client that looks into Redis directly. The order write, SAVE,
// kill, start matters, because a killed Redis comes back with what its dump holds.
class RedisRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(redis_.Start());
    for (const char* t : {"velk_config", "cache_redis_instance", "cache_invalidation_owed"})
      ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec(std::string("DELETE FROM ") + t));
    velk::testing::ServerOptions o;
    o.backends = &backends_;
    // Configure is virtual and SetUp runs after construction, so a derived fixture's override is
    // the one called here.
    o.configure = [this](velk::config::Config& cfg) { Configure(cfg); };
    server_ = std::make_unique<TestServer>(o);
    ASSERT_TRUE(server_->ok()) << server_->error();
  }
  virtual void Configure(velk::config::Config& cfg) {
    cfg.Redis.Host = redis_.Addr();
    cfg.Redis.Timeout = 1s;
    cfg.Cache.Timeout = 200ms;
  }

  // A body that is not JSON becomes a null value, which Code turns into -1, so a broken answer
  // shows up as a wrong code.
  json::value Post(const std::string& path, const std::string& body) {
    HttpReply r = server_->Do("POST", path, body, {{"Content-Type", "application/json"}, {"Accept-Language", "en"}});
    boost::system::error_code ec;
    auto v = json::parse(r.body, ec);
    return ec ? json::value() : v;
  }
  static int64_t Code(const json::value& v) {
    return v.is_object() && v.as_object().contains("code") ? v.at("code").to_number<int64_t>() : -1;
  }
  // Gives the value or "code N" in one string, so a single comparison tells a record from a
  // failure: "cpu-1" against "code 300000".
  std::string MetaCpu() {
    auto v = Post("/api/v2/terminal/hardware/meta", R"({"terminal_id":"t1"})");
    if (Code(v) != 0) return "code " + std::to_string(Code(v));
    return std::string(v.at("data").at("meta").at("hardware_cpu").as_string());
  }
  // The hardware samples: how many, and their times.
  std::string HardwareRuntime() {
    auto v = Post("/api/v2/terminal/hardware/runtime", R"({"terminal_id":"t1"})");
    if (Code(v) != 0) return "code " + std::to_string(Code(v));
    // The count is the answer's own field, not the array's length, so a disagreement between the
    // two shows in the text. Three samples read as "3: " and then their times in the order
    // answered.
    std::string got = std::to_string(v.at("data").at("count").to_number<int64_t>()) + ":";
    for (const auto& info : v.at("data").at("infos").as_array()) got += " " + std::string(info.at("time").as_string());
    return got;
  }
  // The software records and their processes.
  std::string Processes() {
    auto v = Post("/api/v2/terminal/software/process", R"({"terminal_id":"t1","paging":{"offset":0,"limit":10}})");
    if (Code(v) != 0) return "code " + std::to_string(Code(v));
    // "total" counts records and "count" counts processes: one record holding two processes reads
    // "1 records, 2 processes".
    return std::to_string(v.at("data").at("total").to_number<int64_t>()) + " records, " +
           std::to_string(v.at("data").at("count").to_number<int64_t>()) + " processes";
  }
  std::string Policy() {
    auto v = Post("/api/v2/config/multi", R"({"need_agentjson_config":true})");
    if (Code(v) != 0) return "code " + std::to_string(Code(v));
    return std::string(v.at("data").at("agentjson_config").at("config_json").as_string());
  }
  velk::service::TerminalRuntimeService& Runtime() { return *server_->Context().Runtime->TerminalRuntimeService; }
  // The ASSERT ends this helper, not the calling test, which goes on but is marked as failed.
  void AddSample(int64_t at) {
    velk::entity::TerminalHardwareRuntime s;
    s.TerminalId = "t1";
    s.CreateAt = at;
    ASSERT_TRUE(Runtime().UpdateTerminalHardwareRuntime(velk::Context::Background(), &s));
  }
  // The samples of the runtime list as Redis holds it; -1 without one.
  int64_t Samples() {
    auto got = Raw()->Get(velk::Context::Background(), env::Key("HARDWARE:RT:t1"));
    if (!got) return -1;
    auto v = json::parse(*got);
    return static_cast<int64_t>(v.at("value").as_array().size());
  }
  // A new client on each call, so a check made after a restart does not inherit connections to the
  // Redis that went away.
  std::shared_ptr<rd::Client> Raw() {
    auto c = env::SingleConfig();
    c.Host = redis_.Addr();
    return rd::Client::New(c);
  }

  // Declared before the server, so it is destroyed after it: the server shuts down while its Redis
  // object and backends still exist.
  env::PrivateServer redis_{env::FreePort()};
  FakeBackends backends_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(RedisRestore, KeepsTheRecordsOnlyRedisHoldsAndReadsWhatTheServerFillsAgain) {
  velk::entity::TerminalHardwareMeta meta;
  meta.TerminalId = "t1";
  meta.HardwareCPU = "cpu-1";
  ASSERT_TRUE(Runtime().UpdateTerminalHardwareMeta(velk::Context::Background(), &meta));
  for (int64_t at : {1, 2, 3}) AddSample(at);
  ASSERT_EQ(Code(Post("/api/v2/config/agent", R"({"config":{"config_json":"v1"}})")), 0);
  ASSERT_EQ(Policy(), "v1");
  ASSERT_TRUE(Raw()->Get(velk::Context::Background(), env::Key("Agentjson"))) << "the read cached the policy";
  // SAVE replies once the dump is written, so the kill below cannot lose the three samples, the
  // description or the cached "v1".
  ASSERT_TRUE(Raw()->Do(velk::Context::Background(), {"SAVE"}));
  // A change of the row the dump does not know.
  ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec(
      "UPDATE velk_config SET content = '{\"config_json\":\"v2\"}' WHERE id = 'agentjson'"));
  // From here Redis has "v1" in its dump alone, while the row says "v2"; the restart brings the
  // outdated entry back.
  ASSERT_TRUE(Raw()->Del(velk::Context::Background(), {env::Key("Agentjson")}));

  {
    SCOPED_TRACE("back from the dump, the clean-up unable to scan");
    redis_.Kill();
    // With SCAN renamed, the clean-up cannot list keys to remove, so the right policy must not
    // depend on the clean-up having finished.
    ASSERT_TRUE(redis_.Start({"--rename-command", "SCAN", "SCAN-RENAMED"}));
    EXPECT_EQ(Policy(), "v2") << "a policy is read from its row";
    EXPECT_EQ(MetaCpu(), "cpu-1");
    // The dump restores samples 1, 2 and 3, and this append makes 4. Had the list been dropped or
    // started anew, the count would be 1.
    AddSample(4);
    EXPECT_EQ(Samples(), 4) << "a sample appended to the runtime list kept";
  }
  SCOPED_TRACE("back from the dump again");
  // No SAVE came after sample 4, so this kill loses it and the dump's three samples are expected
  // at the end.
  redis_.Kill();
  ASSERT_TRUE(redis_.Start());
  EXPECT_EQ(Policy(), "v2");
  // The clean-up runs alongside the reads, hence the polling. An entry may legitimately be there
  // again, filled from the row with "v2", so the check looks for "v1" and not just for absence.
  EXPECT_TRUE(env::Eventually(
      [&] {
        auto v = Raw()->Get(velk::Context::Background(), env::Key("Agentjson"));
        return !v || v->find("v1") == std::string::npos;
      },
      10s))
      << "the restored policy entry is removed";
  EXPECT_TRUE(env::Eventually([&] { return Policy() == "v2"; }, 10s));
  EXPECT_EQ(MetaCpu(), "cpu-1");
  EXPECT_EQ(Samples(), 3) << "the dump's list, whole";
}

// The records kept only in Redis, read through a pool whose every connection sits idle between
// reads.
class RedisRestartReads : public RedisRestore {
 protected:
  void SetUp() override {
    RedisRestore::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone; without this check the
    // code below could use a server that was never created.
    if (HasFatalFailure()) return;
    velk::entity::TerminalHardwareMeta meta;
    meta.TerminalId = "t1";
    meta.HardwareCPU = "cpu-1";
    ASSERT_TRUE(Runtime().UpdateTerminalHardwareMeta(velk::Context::Background(), &meta));
    for (int64_t at : {20240101000001, 20240101000002, 20240101000003}) AddSample(at);
    velk::entity::TerminalSoftwareRuntime sw;
    sw.TerminalId = "t1";
    sw.Process.emplace();
    // Two default processes are enough, since the route's expected text counts them and does not
    // look at their content.
    sw.Process->Process.resize(2);
    ASSERT_TRUE(Runtime().UpdateTerminalSoftwareRuntime(velk::Context::Background(), &sw));
    // Every restart in the derived tests restores this dump, so all records must be written before
    // it.
    ASSERT_TRUE(Raw()->Do(velk::Context::Background(), {"SAVE"}));
  }
  // Calls the base first to keep the Redis address and timeout, then replaces the base's 200ms
  // cache timeout with 1s.
  void Configure(velk::config::Config& cfg) override {
    RedisRestore::Configure(cfg);
    // Every connection the pool may open is dialled at the start.
    cfg.Redis.PoolSize = 6;
    cfg.Redis.IdleConn = 6;
    cfg.Cache.Timeout = 1s;
  }

  // Pairs a read with the exact text it must give, so both tests can loop over the routes and
  // change which one goes first.
  struct Route {
    const char* name;
    std::string (RedisRestartReads::*read)();
    std::string want;
  };
  const Route routes_[3] = {
      {"hardware meta", &RedisRestartReads::MetaCpu, "cpu-1"},
      {"hardware runtime", &RedisRestartReads::HardwareRuntime, "3: 20240101000001 20240101000002 20240101000003"},
      {"software process", &RedisRestartReads::Processes, "1 records, 2 processes"},
  };
  std::string Read(const Route& r) { return (this->*r.read)(); }
};

TEST_F(RedisRestartReads, TheFirstReadsAfterARestartAnswerTheRecords) {
  // Proves the records readable before any outage, so a later mismatch points at the restart and
  // not at the setup.
  for (const auto& route : routes_) ASSERT_EQ(Read(route), route.want) << route.name;
  // Each route in turn is the first to read after a restart, from a pool whose connections the
  // old Redis closed.
  for (int round = 0; round < 6; ++round) {
    const bool killed = round % 2 == 0;
    SCOPED_TRACE(std::string(killed ? "killed" : "shut down") + ", round " + std::to_string(round));
    killed ? redis_.Kill() : redis_.Stop();
    ASSERT_TRUE(redis_.Start());
    for (int i = 0; i < 3; ++i) {
      // Rounds 0 to 5 start with routes 0, 1, 2, 0, 1, 2. Kills fall on even rounds and stops on
      // odd ones, so each route is first once after a kill and once after a stop.
      const auto& route = routes_[(round + i) % 3];
      EXPECT_EQ(Read(route), route.want) << route.name;
    }
  }
}

TEST_F(RedisRestartReads, WhileRedisCannotAnswerTheReadsAnswerAFailure) {
  struct Outage {
    const char* name;
    std::function<void(env::PrivateServer&)> cut, restore;
  };
  // A stopped Redis has to be started again and reloads its data; a paused one is the same
  // process, resumed.
  const Outage outages[] = {
      {"stopped", [](env::PrivateServer& s) { s.Stop(); }, [](env::PrivateServer& s) { ASSERT_TRUE(s.Start()); }},
      {"paused", [](env::PrivateServer& s) { s.Pause(); }, [](env::PrivateServer& s) { s.Resume(); }},
  };
  for (const auto& outage : outages) {
    SCOPED_TRACE(outage.name);
    outage.cut(redis_);
    // The exact failure code is required. An empty list passed off as success would read "0:" from
    // the hardware runtime route and fail here.
    for (const auto& route : routes_) EXPECT_EQ(Read(route), "code 300000") << route.name;
    outage.restore(redis_);
    // Reading again after each outage shows that the server recovers without a restart, and gives
    // the next outage a working start.
    for (const auto& route : routes_) EXPECT_EQ(Read(route), route.want) << route.name;
  }
}

}  // namespace
