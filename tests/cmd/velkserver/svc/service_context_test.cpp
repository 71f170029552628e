/*
 * Builds a service context from generated YAML and checks which parts get wired, at which step a
 * failed start stops, and how the regulator's cycle length is read from Redis. Yaml writes the
 * configuration text, Load parses it, and NewServiceContext turns the result into a context or an
 * error. The fixture swaps the process-wide default logger for an in-memory sink, so a test can
 * search what startup logged. The RegulatorWiring tests call the helper functions directly and
 * need no context.
 */
#include "cmd/velkserver/internal/svc/service_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <thread>

#include "cmd/velkserver/internal/svc/regulation.h"
#include "framework/logger/logger.h"
#include "framework/redis/client.h"
#include "framework/utils/time.h"
#include "pkg/languages/languages.h"
#include "pkg/regulator/regulator.h"
#include "tests/support/redis/redis_env.h"

namespace svc = velk::svc;
namespace lg = velk::framework::logger;
namespace tr = velk::testsupport::redis;
using namespace std::chrono_literals;

namespace {

// The default applies only when the variable is unset; one set to an empty string is returned as
// empty.
std::string Env(const char* k, const char* d) {
  const char* v = std::getenv(k);
  return v ? v : d;
}

// A complete configuration against the test MariaDB and Redis; backends on ports nobody serves
// (clients connect lazily).
std::string Yaml(const std::string& db_port, const std::string& redis_addr, bool regulate, const std::string& cycle_key,
                 const std::string& driver = "memory") {
  // The two-space and four-space indents nest each entry under dependent-service, so this block
  // has to follow that key in the text below.
  std::string backends;
  for (const char* s : {"terminal-grpc", "terminal-user-grpc", "organization-grpc", "usergroup-grpc",
                        "authorization-grpc", "quillserver-grpc", "application-grpc", "krb5-grpc", "quilluser-grpc"})
    backends += std::string("  ") + s + ":\n    name: " + s + "\n    target: 127.0.0.1:1\n";
  return "Name: t\nPort: 1\n"
         "database-config:\n  host: " + Env("VELK_TEST_MYSQL_HOST", "127.0.0.1") + "\n  port: " + db_port +
         "\n  database: mysql\n  username: " + Env("VELK_TEST_MYSQL_USER", "velk") + "\n  password: " +
         Env("VELK_TEST_MYSQL_PASSWORD", "velk-local-pass") + "\n  timeout: 3s\n" +
         "redis-config:\n  host: " + redis_addr + "\n  password: \"\"\n  timeout: 1s\n" +
         "heartbeat-regulate:\n  Enable: " + (regulate ? "true" : "false") + "\n  Driver: " + driver +
         "\n  RedisCycleKeyName: \"" + cycle_key + "\"\n" +
         "uuid:\n  machineId: 7\n" + "application:\n  auth-space-id: \"1\"\n" + "dependent-service:\n" + backends;
}

// A parse error is recorded as a non-fatal failure and a default Config is returned, so the empty
// result is never dereferenced.
velk::config::Config Load(const std::string& yaml) {
  auto c = velk::config::LoadText(yaml, velk::framework::record::Format::kYaml);
  EXPECT_TRUE(c) << (c ? "" : c.error().Text());
  return c ? *c : velk::config::Config{};
}

class ServiceContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(velk::languages::InitI18nAndCodes()); }
  void SetUp() override {
    // A fresh sink for each test keeps lines logged by an earlier test out of Logs().
    sink_ = std::make_shared<lg::MemorySink>();
    lg::SetDefault(lg::Logger(sink_, lg::Level::Debug));
  }
  // The default logger is global, so it is put back for whatever runs next in this process.
  void TearDown() override { lg::SetDefault(lg::Logger(lg::StdoutSink(), lg::Level::Info)); }
  std::string Logs() {
    std::string all;
    for (const auto& l : sink_->Lines()) all += l + "\n";
    return all;
  }
  std::shared_ptr<lg::MemorySink> sink_;
};

}  // namespace

TEST_F(ServiceContextTest, RegulationOffDoesNotNeedRedis) {
  // Nothing is expected to listen on this port, so a start that needed Redis would fail here.
  auto dead_redis = "127.0.0.1:" + std::to_string(tr::FreePort());
  auto ctx = svc::NewServiceContext(Load(Yaml(Env("VELK_TEST_MYSQL_PORT", "23306"), dead_redis, false, "k")));
  ASSERT_TRUE(ctx) << ctx.error().Text() << "\n" << Logs();
  EXPECT_EQ((*ctx)->HeartbeatRegulator, nullptr);
  EXPECT_NE((*ctx)->Clients.Terminal, nullptr);
  EXPECT_NE((*ctx)->Clients.Application, nullptr);
  EXPECT_NE((*ctx)->IDGenerator, nullptr);
}

TEST_F(ServiceContextTest, UnreachableDatabaseStopsAtItsStep) {
  // Redis is reachable and only the database port is dead, so the failure can be pinned to the
  // database step.
  auto ctx = svc::NewServiceContext(Load(Yaml(std::to_string(tr::FreePort()), tr::Addr(), false, "k")));
  ASSERT_FALSE(ctx);
  EXPECT_NE(Logs().find("init database failed, err:connect to mysql database"), std::string::npos) << Logs();
  // The text searched for is the password Yaml falls back to; a connection error must not carry it
  // into the log.
  EXPECT_EQ(Logs().find("velk-local-pass"), std::string::npos);
}

TEST_F(ServiceContextTest, CycleKeyIsCreatedWithTheDefaultAndFollowed) {
  std::string key = tr::Key("cycle");
  // The messages checked below go to stderr and not to the default logger, so capture has to begin
  // before the context is built.
  testing::internal::CaptureStderr();
  auto ctx = svc::NewServiceContext(Load(Yaml(Env("VELK_TEST_MYSQL_PORT", "23306"), tr::Addr(), true, key)));
  ASSERT_TRUE(ctx) << ctx.error().Text() << "\n" << Logs();
  auto client = velk::framework::redis::Client::New(tr::SingleConfig());
  // The key may not exist yet when NewServiceContext returns, hence polling for up to five
  // seconds.
  ASSERT_TRUE(tr::Eventually([&] { return client->Get({}, key).has_value(); }, 5000ms));
  (*ctx)->StopBackgroundTasks();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("heartbeat regulator enable ...\n"), std::string::npos) << err;
  EXPECT_NE(err.find("initialize redis config key " + key + " = 30\n"), std::string::npos) << err;
  EXPECT_EQ(*client->Get({}, key), "30");
  // Redis answers -1 for a key that exists without an expiry, and -2 for a missing key.
  EXPECT_EQ(client->Do({}, {"TTL", key})->Integer(), -1);
  EXPECT_EQ((*ctx)->HeartbeatRegulator->GetCycleTime(), 30);
}

TEST(RegulatorWiring, SharedCycleReadingAndMetricsReport) {
  auto client = velk::framework::redis::Client::New(tr::SingleConfig());
  std::string key = tr::Key("shared-cycle");
  // An empty key name gives 0 with true, while a named key that is absent gives 0 with false.
  EXPECT_EQ(svc::GetRegulateCycleFromRedis(*client, ""), std::make_pair(int64_t{0}, true));
  EXPECT_EQ(svc::GetRegulateCycleFromRedis(*client, key), std::make_pair(int64_t{0}, false));
  // Once the key exists the flag is true whatever the text: "45" reads as 45, while "0", "-3" and
  // "abc" read as 0.
  for (auto [text, want] : {std::pair{"45", 45}, {"0", 0}, {"-3", 0}, {"abc", 0}}) {
    ASSERT_TRUE(client->Set({}, key, text));
    EXPECT_EQ(svc::GetRegulateCycleFromRedis(*client, key), std::make_pair(int64_t{want}, true)) << text;
  }
  // Zero and negative periods both fall back to five minutes.
  EXPECT_EQ(svc::MetricReportPeriod(0s), std::chrono::nanoseconds(5min));
  EXPECT_EQ(svc::MetricReportPeriod(-1s), std::chrono::nanoseconds(5min));

  auto sink = std::make_shared<lg::MemorySink>();
  velk::regulator::Metrics m{7, 30, {}};
  for (int i = 0; i < 25; ++i) m.CycleHistories.push_back({1709600000 + i * 30, 3, 1, {1, 2, 0}, 7});
  svc::PrintRegulatorMetrics(m, lg::Logger(sink, lg::Level::Info));
  auto lines = sink->Lines();
  // One summary line plus ten history lines: the summary still reports 25, but the listing is
  // capped.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_NE(lines[0].find("now regulator cycle 30 seconds limit 7 has 25 history"), std::string::npos) << lines[0];
  // Day, clock time and zone stay open because they depend on the machine: 1709600000 is
  // 2024-03-05 00:53:20 in UTC, but still 4 March further west.
  EXPECT_TRUE(std::regex_search(lines[1], std::regex("regulator history: start_at 2024-03-0\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d{4} \\S+ "
                                                     "total 3 delays 1 limit 7 per seconds every second request \\[1 2 0\\]")))
      << lines[1];
}

// The history line's time is local, with the local zone's abbreviation, a zero offset included.
TEST(RegulatorWiring, HistoryLinesNameTheLocalZone) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv; nullopt keeps an unset TZ
  // distinct from an empty one.
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  // Both instants are noon UTC. London appears twice because its offset follows the date: January
  // prints 12:00 GMT, July 13:00 BST.
  const struct {
    const char* tz;
    int64_t at;
    const char* want;
  } cases[] = {
      {"Europe/London", 1705320000, "start_at 2024-01-15 12:00:00 +0000 GMT total"},
      {"Europe/London", 1721044800, "start_at 2024-07-15 13:00:00 +0100 BST total"},
      {"UTC", 1705320000, "start_at 2024-01-15 12:00:00 +0000 UTC total"},
      {"Asia/Shanghai", 1705320000, "start_at 2024-01-15 20:00:00 +0800 CST total"},
  };
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    // Has to follow the setenv, so that the lines printed below use the new zone.
    velk::framework::utils::ReloadLocalZone();
    auto sink = std::make_shared<lg::MemorySink>();
    velk::regulator::Metrics m{7, 30, {}};
    m.CycleHistories.push_back({c.at, 3, 1, {1, 2, 0}, 7});
    svc::PrintRegulatorMetrics(m, lg::Logger(sink, lg::Level::Info));
    auto lines = sink->Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(c.want), std::string::npos) << c.tz << ": " << lines[1];
  }
  if (old) ::setenv("TZ", old->c_str(), 1);
  else ::unsetenv("TZ");
  // Without this second reload, later tests would keep formatting in the last case's zone.
  velk::framework::utils::ReloadLocalZone();
}
