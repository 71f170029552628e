// The real server reading the records kept only in Redis (a terminal's hardware description and
// its runtime lists) over a Redis of its own: the first reads after Redis restarted, while every
// connection of the server's pool sat idle, answer the records; while Redis cannot answer, they
// answer a failure, never success with nothing.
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
#include "framework/redis/client.h"
#include "pkg/entity/runtime.h"
#include "pkg/service/runtime/terminal_runtime_service.h"
#include "tests/support/mysql/test_database.h"
#include "tests/support/redis/redis_env.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace json = boost::json;
namespace env = velk::testsupport::redis;
using velk::testing::FakeBackends;
using velk::testing::HttpReply;
using velk::testing::TestServer;
using namespace std::chrono_literals;

constexpr int64_t kServerInternal = 300000;

// One route's answer: its code, and what it read when it succeeded.
struct Read {
  int64_t code = -1;
  std::string got;
};

class RedisRestartReads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(redis_.Start());
    for (const char* t : {"cache_redis_instance", "cache_invalidation_owed"})
      ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec(std::string("DELETE FROM ") + t));
    velk::testing::ServerOptions o;
    o.backends = &backends_;
    o.configure = [this](velk::config::Config& cfg) {
      cfg.Redis.Host = redis_.Addr();
      cfg.Redis.Timeout = 1s;
      // Every connection the pool may open is dialled at the start and sits idle between reads.
      cfg.Redis.PoolSize = 6;
      cfg.Redis.IdleConn = 6;
      cfg.Cache.Timeout = 1s;
    };
    server_ = std::make_unique<TestServer>(o);
    ASSERT_TRUE(server_->ok()) << server_->error();

    auto& runtime = *server_->Context().Runtime->TerminalRuntimeService;
    const auto ctx = velk::Context::Background();
    velk::entity::TerminalHardwareMeta meta;
    meta.TerminalId = "t1";
    meta.HardwareCPU = "cpu-1";
    ASSERT_TRUE(runtime.UpdateTerminalHardwareMeta(ctx, &meta));
    for (int64_t at : {20240101000001, 20240101000002, 20240101000003}) {
      velk::entity::TerminalHardwareRuntime s;
      s.TerminalId = "t1";
      s.CreateAt = at;
      ASSERT_TRUE(runtime.UpdateTerminalHardwareRuntime(ctx, &s));
    }
    velk::entity::TerminalSoftwareRuntime sw;
    sw.TerminalId = "t1";
    sw.Process.emplace();
    sw.Process->Process.resize(2);
    ASSERT_TRUE(runtime.UpdateTerminalSoftwareRuntime(ctx, &sw));
    auto raw = Raw();
    ASSERT_TRUE(raw->Do(ctx, {"SAVE"}));
  }

  json::value Post(const std::string& path, const std::string& body) {
    HttpReply r = server_->Do("POST", path, body, {{"Content-Type", "application/json"}, {"Accept-Language", "en"}});
    boost::system::error_code ec;
    auto v = json::parse(r.body, ec);
    return ec ? json::value() : v;
  }
  static int64_t Code(const json::value& v) {
    return v.is_object() && v.as_object().contains("code") ? v.at("code").to_number<int64_t>() : -1;
  }
  // The hardware description: its processor text.
  Read Meta() {
    auto v = Post("/api/v2/terminal/hardware/meta", R"({"terminal_id":"t1"})");
    if (Code(v) != 0) return {Code(v), ""};
    return {0, std::string(v.at("data").at("meta").at("hardware_cpu").as_string())};
  }
  // The hardware samples: how many, and their times.
  Read HardwareRuntime() {
    auto v = Post("/api/v2/terminal/hardware/runtime", R"({"terminal_id":"t1"})");
    if (Code(v) != 0) return {Code(v), ""};
    std::string got = std::to_string(v.at("data").at("count").to_number<int64_t>()) + ":";
    for (const auto& info : v.at("data").at("infos").as_array()) got += " " + std::string(info.at("time").as_string());
    return {0, got};
  }
  // The software records and their processes.
  Read Processes() {
    auto v = Post("/api/v2/terminal/software/process", R"({"terminal_id":"t1","paging":{"offset":0,"limit":10}})");
    if (Code(v) != 0) return {Code(v), ""};
    return {0, std::to_string(v.at("data").at("total").to_number<int64_t>()) + " records, " +
                   std::to_string(v.at("data").at("count").to_number<int64_t>()) + " processes"};
  }

  struct Route {
    const char* name;
    Read (RedisRestartReads::*read)();
    std::string want;
  };
  const Route routes_[3] = {
      {"hardware meta", &RedisRestartReads::Meta, "cpu-1"},
      {"hardware runtime", &RedisRestartReads::HardwareRuntime, "3: 20240101000001 20240101000002 20240101000003"},
      {"software process", &RedisRestartReads::Processes, "1 records, 2 processes"},
  };

  std::shared_ptr<velk::framework::redis::Client> Raw() {
    auto c = env::SingleConfig();
    c.Host = redis_.Addr();
    return velk::framework::redis::Client::New(c);
  }

  env::PrivateServer redis_{env::FreePort()};
  FakeBackends backends_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(RedisRestartReads, TheFirstReadsAfterARestartAnswerTheRecords) {
  for (const auto& route : routes_) {
    auto r = (this->*route.read)();
    ASSERT_EQ(r.code, 0) << route.name;
    ASSERT_EQ(r.got, route.want) << route.name;
  }
  // Each route in turn is the first to read after a restart, from a pool whose connections the
  // old Redis closed.
  for (int round = 0; round < 6; ++round) {
    const bool killed = round % 2 == 0;
    SCOPED_TRACE(std::string(killed ? "killed" : "shut down") + ", round " + std::to_string(round));
    killed ? redis_.Kill() : redis_.Stop();
    ASSERT_TRUE(redis_.Start());
    for (int i = 0; i < 3; ++i) {
      const auto& route = routes_[(round + i) % 3];
      auto r = (this->*route.read)();
      EXPECT_EQ(r.code, 0) << route.name;
      EXPECT_EQ(r.got, route.want) << route.name;
    }
  }
}

TEST_F(RedisRestartReads, WhileRedisCannotAnswerTheReadsAnswerAFailure) {
  struct Outage {
    const char* name;
    std::function<void(env::PrivateServer&)> cut, restore;
  };
  const Outage outages[] = {
      {"stopped", [](env::PrivateServer& s) { s.Stop(); }, [](env::PrivateServer& s) { ASSERT_TRUE(s.Start()); }},
      {"paused", [](env::PrivateServer& s) { s.Pause(); }, [](env::PrivateServer& s) { s.Resume(); }},
  };
  for (const auto& outage : outages) {
    SCOPED_TRACE(outage.name);
    outage.cut(redis_);
    for (const auto& route : routes_) {
      auto r = (this->*route.read)();
      EXPECT_EQ(r.code, kServerInternal) << route.name << " answered " << r.got;
    }
    outage.restore(redis_);
    for (const auto& route : routes_) {
      auto r = (this->*route.read)();
      EXPECT_EQ(r.code, 0) << route.name;
      EXPECT_EQ(r.got, route.want) << route.name;
    }
  }
}

}  // namespace
