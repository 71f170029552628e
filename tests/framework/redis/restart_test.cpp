// A Redis server of the test's own, restarted or kept busy under a client whose pool holds idle
// connections: the connections the server closed are never written to, and a command the server
// may have run is never sent a second time.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/redis/client.h"
#include "framework/redis/connection.h"
#include "framework/redis/errors.h"
#include "framework/redis/script.h"
#include "tests/support/redis/redis_env.h"

namespace {

namespace rd = velk::framework::redis;
namespace env = velk::testsupport::redis;
using velk::Context;
using namespace std::chrono_literals;

const rd::Script kIncr("return redis.call('INCR', KEYS[1])");

class RedisRestart : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(redis_.Start()); }

  // A client whose every connection sits idle in its pool.
  std::shared_ptr<rd::Client> Pooled(int64_t retries, std::chrono::milliseconds timeout = 3s) {
    auto cfg = env::SingleConfig();
    cfg.Host = redis_.Addr();
    cfg.PoolSize = 4;
    cfg.IdleConn = 4;
    cfg.Retries = retries;
    cfg.Timeout = timeout;
    auto c = rd::Client::New(cfg);
    c->Warm(Context());
    return c;
  }
  std::shared_ptr<rd::Client> Admin() {
    auto cfg = env::SingleConfig();
    cfg.Host = redis_.Addr();
    return rd::Client::New(cfg);
  }
  int64_t Counter(const std::string& key) {
    auto v = Admin()->Get(Context(), key);
    return v ? std::stoll(*v) : -1;
  }
  // Calls of a command Redis has run since its statistics were reset (INFO commandstats).
  int64_t Calls(const std::string& command) {
    auto info = Admin()->Do(Context(), {"INFO", "commandstats"});
    if (!info) return -1;
    std::string text(info->Str());
    auto at = text.find("cmdstat_" + command + ":calls=");
    if (at == std::string::npos) return 0;
    return std::stoll(text.substr(at + command.size() + 15));
  }

  env::PrivateServer redis_{env::FreePort()};
};

TEST_F(RedisRestart, TheFirstCommandsAfterARestartSucceedOnNewConnections) {
  struct Way {
    const char* name;
    std::function<void(env::PrivateServer&)> restart;
  };
  const Way ways[] = {
      {"killed", [](env::PrivateServer& s) { s.Kill(); }},
      {"shut down", [](env::PrivateServer& s) { s.Stop(); }},
  };
  int round = 0;
  for (const auto& way : ways) {
    for (int64_t retries : {0, 1}) {
      SCOPED_TRACE(std::string(way.name) + ", retries " + std::to_string(retries));
      const std::string n = std::to_string(++round);
      auto c = Pooled(retries);
      ASSERT_EQ(c->Stats().idle, 4u);
      Context ctx;
      ASSERT_TRUE(c->Set(ctx, "kept:" + n, "saved"));
      ASSERT_TRUE(c->Do(ctx, {"SAVE"}));
      way.restart(redis_);
      ASSERT_TRUE(redis_.Start());

      auto got = c->Get(ctx, "kept:" + n);
      ASSERT_TRUE(got) << "the first read after the restart: " << got.error().Text();
      EXPECT_EQ(*got, "saved");
      auto incr = c->Do(ctx, {"INCR", "count:" + n});
      ASSERT_TRUE(incr) << incr.error().Text();
      EXPECT_EQ(incr->Integer(), 1);
      auto pipe = c->Pipeline(ctx, {{"SET", "piped:" + n, "p"}, {"GET", "piped:" + n}});
      ASSERT_TRUE(pipe[0] && pipe[1]) << rd::FirstError(pipe).Text();
      EXPECT_EQ(pipe[1]->Str(), "p");
      auto script = rd::RunScripts(*c, ctx, {{&kIncr, kIncr.Call({"count:" + n}, {})}});
      ASSERT_TRUE(script[0]) << script[0].error().Text();
      EXPECT_EQ(script[0]->Integer(), 2);
      EXPECT_LE(c->Stats().total, 4u);
    }
  }
}

TEST_F(RedisRestart, ConnectionsTheServerKilledAreReplacedEvenWithoutRetries) {
  auto c = Pooled(0);
  Context ctx;
  ASSERT_TRUE(Admin()->Do(ctx, {"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"}));
  for (int i = 0; i < 4; ++i) {
    auto r = c->Do(ctx, {"INCR", "after-kill"});
    ASSERT_TRUE(r) << "command " << i << ": " << r.error().Text();
    EXPECT_EQ(r->Integer(), i + 1);
  }
}

// The server runs a script that keeps it busy, so a command sent meanwhile waits unread and its
// answer does not come in time: the server runs it once the script has ended. Writes and scripts
// are not sent again; a read goes again as the settings allow (and runs twice, harmlessly).
TEST_F(RedisRestart, ACommandTheServerMayHaveRunIsNotSentAgain) {
  struct Case {
    const char* name;
    std::function<velk::Error(rd::Client&, const Context&)> run;
    std::string command;  // counted in INFO commandstats
    int64_t runs;         // how often the server runs it
  };
  const Case cases[] = {
      {"INCR", [](rd::Client& c, const Context& ctx) { return env::ErrorOf(c.Do(ctx, {"INCR", "count"})); }, "incr", 1},
      {"EVALSHA",
       [](rd::Client& c, const Context& ctx) {
         auto r = rd::RunScripts(c, ctx, {{&kIncr, kIncr.Call({"count"}, {})}});
         return env::ErrorOf(r[0]);
       },
       "evalsha", 1},
      {"pipeline of a read and a write",
       [](rd::Client& c, const Context& ctx) {
         return rd::FirstError(c.Pipeline(ctx, {{"GET", "count"}, {"INCR", "count"}}));
       },
       "incr", 1},
      {"GET", [](rd::Client& c, const Context& ctx) { return env::ErrorOf(c.Do(ctx, {"GET", "count"})); }, "get", 2},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    auto c = Pooled(1, 300ms);
    Context ctx;
    ASSERT_TRUE(rd::RunScripts(*c, ctx, {{&kIncr, kIncr.Call({"warm"}, {})}})[0]) << "the script is loaded";
    ASSERT_TRUE(Admin()->Do(ctx, {"CONFIG", "RESETSTAT"}));
    ASSERT_TRUE(Admin()->Del(ctx, {"count"}));

    rd::detail::DialOptions opts;
    opts.timeout = 20s;
    auto busy = rd::detail::Connection::Dial(ctx, redis_.Addr(), opts);
    ASSERT_TRUE(busy) << busy.error().Text();
    const rd::Command spin{"EVAL",
                           "local t = redis.call('TIME') local s = t[1] * 1000000 + t[2] "
                           "repeat t = redis.call('TIME') until t[1] * 1000000 + t[2] - s >= 1500000 return 1",
                           "0"};
    ASSERT_TRUE((*busy)->Send(ctx, {&spin}));
    std::this_thread::sleep_for(100ms);  // the server takes the script up

    velk::Error err = cs.run(*c, ctx);
    ASSERT_TRUE(err) << "the command was answered before the script ended";
    ASSERT_NE(err.As<rd::NetError>(), nullptr) << err.Text();
    EXPECT_TRUE(err.As<rd::NetError>()->timeout) << err.Text();
    ASSERT_TRUE((*busy)->Receive(ctx, 1)) << "the script ended";

    EXPECT_EQ(Calls(cs.command), cs.runs);
    if (cs.command != "get") {
      EXPECT_EQ(Counter("count"), 1);
    }
  }
}

}  // namespace
