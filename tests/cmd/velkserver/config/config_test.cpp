/*
 * Checks how a server configuration is read from YAML, JSON or TOML into a Config, which values
 * are refused and with what message, and how the loaded sections turn into the settings other
 * modules take. Most tests start from the same small YAML text, either loading it as it stands,
 * appending lines to it, or parsing it into a JSON tree, changing members by dotted path and
 * loading the result as JSON. Error texts are compared word for word in nearly all fault cases, so
 * rewording a message in the loader means changing the tables here. The tests on real files write
 * into a directory of their own, except the last, which reads the shipped default file relative to
 * the working directory.
 */
#include "cmd/velkserver/internal/config/config.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
namespace config = velk::config;
namespace record = velk::framework::record;

namespace {

// Only what has no default: every other value must come from the declarations.
constexpr const char* kMinimal = R"(Name: velkserver
Port: 8888
database-config:
  database: velk
  username: velk
  password: s3cr3t-db
redis-config:
  password: ""
application:
  auth-space-id: space-1
dependent-service:
  terminal-grpc: {name: terminal, target: "127.0.0.1:9101"}
  terminal-user-grpc: {name: terminal-user, target: "127.0.0.1:9102"}
  organization-grpc: {name: organization, target: "127.0.0.1:9103"}
  usergroup-grpc: {name: usergroup, target: "127.0.0.1:9104"}
  authorization-grpc: {name: authorization, target: "127.0.0.1:9105"}
  quillserver-grpc: {name: quillserver, target: "127.0.0.1:9106"}
  application-grpc: {name: application, target: "127.0.0.1:9107"}
  krb5-grpc: {name: krb5, target: "127.0.0.1:9108"}
  quilluser-grpc: {name: quilluser, target: "127.0.0.1:9109"}
uuid:
  machineId: 7
)";

// Parses anew on each call, so an edit made by one test or table row cannot reach the next. The
// result is dereferenced unchecked: kMinimal has to stay valid YAML.
boost::json::value MinimalTree() { return *record::ParseYaml(kMinimal); }

// Sets (or, with a null value, removes) the member at a dotted path of the tree.
void Edit(boost::json::value& tree, std::string_view path, boost::json::value v) {
  // Points at the object that holds the current path segment and moves one level down per round.
  // For "uuid.machineId" the first round steps into "uuid" and leaves "machineId" as the path; the
  // second finds no dot and sets or erases that member.
  boost::json::object* o = &tree.as_object();
  for (;;) {
    auto dot = path.find('.');
    std::string key(path.substr(0, dot));
    if (dot == std::string_view::npos) {
      // Because null means removal, a key that is present but null cannot be made with this
      // helper. Tests that need one write it as YAML text instead.
      if (v.is_null()) {
        o->erase(key);
      } else {
        (*o)[key] = std::move(v);
      }
      return;
    }
    // Sections missing from the minimal tree, such as "heartbeat-regulate", are created on the
    // way, so a path can name a section that kMinimal leaves out. A member that already exists on
    // the way has to be an object.
    if (!o->contains(key)) (*o)[key] = boost::json::object();
    o = &(*o)[key].as_object();
    path.remove_prefix(dot + 1);
  }
}

// Goes through JSON text so that an edited tree takes the same LoadText entry as a file's content.
// JSON keeps the difference between the string "99" and the number 99, which the conversion cases
// depend on.
velk::Result<config::Config> LoadTree(const boost::json::value& tree) {
  return config::LoadText(record::ToJson(tree), record::Format::kJson);
}

// Loads the minimal configuration with exactly one change, so a fault that comes back can be
// traced to that change.
velk::Result<config::Config> LoadEdited(std::string_view path, boost::json::value v) {
  auto tree = MinimalTree();
  Edit(tree, path, std::move(v));
  return LoadTree(tree);
}

// Gives each test a directory for real files, needed because config::Load takes a path and picks
// the format from its name. The directory is made before the test body and removed with all its
// content afterwards.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test binaries running at the same time out of each other's files. Tests
    // within one process reuse the same path, which works because they run one after another and
    // TearDown empties it.
    dir_ = std::filesystem::temp_directory_path() / ("velk_config_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    auto p = dir_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // file is therefore complete before its path is returned and loaded.
    std::ofstream(p) << text;
    return p.string();
  }
  std::filesystem::path dir_;
};

// Pins the declared defaults: apart from the few values that kMinimal gives, such as the port, the
// machine id and the client targets, what is expected here comes from the declarations. A changed
// default has to be changed here as well.
TEST(Config, MinimalFileTakesEveryDeclaredDefault) {
  auto c = config::LoadText(kMinimal, record::Format::kYaml);
  // A fatal check, since the lines below read through c and need a value. The streamed error text
  // is evaluated only when the check fails, so error() is not called on a successful result.
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->Server.Name, "velkserver");
  EXPECT_EQ(c->Server.Host, "0.0.0.0");
  EXPECT_EQ(c->Server.Port, 8888);
  // A plain number at this stage. GetServerConfig turns it into a duration of 3000ms, which
  // ConversionsCopyTheirSections checks.
  EXPECT_EQ(c->Server.Timeout, 3000);
  EXPECT_EQ(c->Server.MaxConns, 10000);
  EXPECT_EQ(c->Server.MaxBytes, 1048576);
  // 256 << 20 is 268435456 bytes. That is well above the least budget for the default MaxBytes, 8
  // * 1048576 = 8388608, so the defaults pass the check that ties the two fields together.
  EXPECT_EQ(c->Server.MaxBodyMemory, 256 << 20);
  EXPECT_EQ(c->Server.MaxHeadMemory, 64 << 20);
  EXPECT_EQ(c->Server.Log.Level, "info");

  const auto& d = c->Database;
  EXPECT_EQ(d.Port, 3306);
  EXPECT_EQ(d.Timeout, 10s);
  EXPECT_EQ(d.Driver, "mysql");
  EXPECT_EQ(d.Host, "127.0.0.1");
  EXPECT_EQ(d.Charset, "utf8");
  EXPECT_EQ(d.Idle, 10u);
  EXPECT_EQ(d.Maximum, 50u);
  EXPECT_EQ(d.Life, 3h);
  EXPECT_EQ(d.IdleLife, 30min);
  EXPECT_FALSE(d.CompatibleMode);

  const auto& r = c->Redis;
  EXPECT_EQ(r.Host, "127.0.0.1:6379");
  EXPECT_EQ(r.Password, "");
  EXPECT_EQ(r.Timeout, 5s);
  EXPECT_EQ(r.DB, 0);
  EXPECT_EQ(r.PoolSize, 5);
  EXPECT_EQ(r.IdleConn, 2);
  EXPECT_EQ(r.Retries, 1);
  EXPECT_FALSE(r.ForceCluster);
  EXPECT_FALSE(r.DisablePingOnConnect);
  EXPECT_TRUE(r.TraceEnable);
  EXPECT_TRUE(r.MetricsEnable);

  EXPECT_EQ(c->SingleFlight.DefaultTimeout, 1s);
  EXPECT_EQ(c->Cache.Timeout, 200ms);
  EXPECT_EQ(c->Cache.Validity, 24h);
  EXPECT_EQ(c->DefaultLanguage, "zh-CN");
  EXPECT_EQ(c->CoroutineConfig.Capacity, 100000);
  EXPECT_FALSE(c->CoroutineConfig.PreAllocMemory);

  const auto& h = c->HeartbeatRegulate;
  EXPECT_FALSE(h.Enable);
  EXPECT_EQ(h.Driver, "redis");
  // The default lies on the lower bound of the accepted range, 100 to 9999, so lowering it by one
  // would make it a value that the loader refuses when given in a file.
  EXPECT_EQ(h.DefaultLimit, 100);
  EXPECT_EQ(h.DefaultCycle, 30);
  EXPECT_EQ(h.RedisKeyPrefix, "");
  EXPECT_EQ(h.RedisCycleKeyName, "ClientHeartbeatCycleTimeSeconds");
  EXPECT_EQ(h.MetricReportInterval, 5min);
  EXPECT_EQ(h.RegulateAlgorithm, "one");
  EXPECT_EQ(h.MinimumLimitPerSecond, 1);

  EXPECT_EQ(c->TaskingConfig.WorkerCount, 5);
  EXPECT_EQ(c->TaskingConfig.RetryMaximum, 1);
  EXPECT_EQ(c->TaskingConfig.RetryInterval, 10ms);

  const auto& a = c->Application;
  EXPECT_TRUE(a.LocalUserEnable);
  EXPECT_EQ(a.LocalUserName, "本地用户");
  EXPECT_EQ(a.RootOrganizationId, "1");
  EXPECT_EQ(a.DefaultOrganizationId, "0");
  EXPECT_EQ(a.DefaultUserGroupId, "0");
  EXPECT_EQ(a.DefaultOrganizationDataSourceId, "1");
  EXPECT_EQ(a.DefaultUserGroupDataSourceId, "1");
  EXPECT_EQ(a.DefaultUserDataSourceId, "1");
  EXPECT_EQ(a.UserLoginLimit, 0);
  EXPECT_FALSE(a.EnableStorageLoginLog);
  EXPECT_FALSE(a.OnlineSampling.EnableSampling);
  EXPECT_EQ(a.OnlineSampling.HeartbeatCycle, 30s);
  EXPECT_EQ(a.OnlineSampling.SamplingCycle, 120s);
  EXPECT_TRUE(a.CrontabPingApp.Enable);
  EXPECT_EQ(a.CrontabPingApp.Delay, 10s);
  EXPECT_EQ(a.CrontabPingApp.DefaultCycle, 10s);
  EXPECT_EQ(a.CrontabPingApp.Timeout, 5s);
  EXPECT_EQ(a.CleanExitDomainTokenInterval, 1h);
  EXPECT_EQ(a.AuthSpaceId, "space-1");
  EXPECT_EQ(a.DefaultAdministratorId, 1);
  EXPECT_EQ(a.DefaultAdministratorName, "admin");
  EXPECT_EQ(a.MaxSizeOfBatchOperation, 500);
  EXPECT_EQ(a.DataSourceWhiteList, std::vector<std::string>{"VELK"});

  const auto& t = c->DependentSeviceConfig.Krb5Client;
  EXPECT_EQ(t.Name, "krb5");
  EXPECT_EQ(t.Target, "127.0.0.1:9108");
  EXPECT_TRUE(t.Insecure);
  EXPECT_TRUE(t.LogEnabled);
  // Left-out sections stay empty in the loaded Config instead of being filled with defaults. That
  // lets GetRpcClientConfig tell a section that was left out from one that was given empty.
  EXPECT_FALSE(t.Retry.has_value());
  EXPECT_FALSE(t.CheckConn.has_value());
  // This client section may be missing altogether, unlike "krb5-grpc", whose absence is a fault.
  // Once it is given, its own required keys apply, as the "web-sdk" case in the fault table shows.
  EXPECT_FALSE(c->DependentSeviceConfig.WebSDKConfig.has_value());

  EXPECT_EQ(c->UUID.Algorithm, 0);
  EXPECT_EQ(c->UUID.MachineID, 7);
  EXPECT_EQ(c->UUID.StartTimestamp, 1695619200);
}

// Each row breaks one rule and expects the full dotted path in the message. A missing section
// reads "x" is not set, while a missing value reads field "x" is not set. Strings are converted
// before the range is checked: "99" for DefaultLimit fails as out of range and "-1" for machineId
// as not fitting uint16, neither as a type mismatch. The string "10" for a duration is a mismatch,
// because it has no unit. Port 65536 is one past the largest uint16.
TEST(Config, FaultsNameTheKeyAndTheRule) {
  struct Case {
    const char* path;
    boost::json::value value;  // null: the key is removed
    const char* error;
  } cases[] = {
      {"database-config.username", nullptr, R"(field "database-config.username" is not set)"},
      {"database-config.password", nullptr, R"(field "database-config.password" is not set)"},
      {"Name", nullptr, R"(field "Name" is not set)"},
      {"Port", nullptr, R"(field "Port" is not set)"},
      {"redis-config", nullptr, R"("redis-config" is not set)"},
      {"application", nullptr, R"("application" is not set)"},
      {"uuid", nullptr, R"("uuid" is not set)"},
      {"uuid.machineId", nullptr, R"(field "uuid.machineId" is not set)"},
      {"dependent-service", nullptr, R"("dependent-service" is not set)"},
      {"dependent-service.krb5-grpc", nullptr, R"("dependent-service.krb5-grpc" is not set)"},
      {"dependent-service.terminal-grpc.target", nullptr, R"(field "dependent-service.terminal-grpc.target" is not set)"},
      {"dependent-service.web-sdk", boost::json::object{{"get_policy_api_path", "/p"}, {"get_policy_method", "GET"}},
       R"(field "dependent-service.web-sdk.address" is not set)"},
      {"heartbeat-regulate.DefaultLimit", "99", R"(value of field "heartbeat-regulate.DefaultLimit" is out of range [100:9999])"},
      {"heartbeat-regulate.DefaultLimit", 10000, R"(value of field "heartbeat-regulate.DefaultLimit" is out of range [100:9999])"},
      {"heartbeat-regulate.DefaultCycle", 0, R"(value of field "heartbeat-regulate.DefaultCycle" is out of range [1:9999])"},
      {"heartbeat-regulate.MinimumLimitPerSecond", 0,
       R"(value of field "heartbeat-regulate.MinimumLimitPerSecond" is out of range [1:9999])"},
      {"heartbeat-regulate.Driver", "Memory",
       R"(value of field "heartbeat-regulate.Driver" is not defined in options [redis memory])"},
      {"heartbeat-regulate.RegulateAlgorithm", "fast3",
       R"(value of field "heartbeat-regulate.RegulateAlgorithm" is not defined in options [one fast1 fast2])"},
      {"dependent-service.application-grpc.retry", boost::json::object{{"retries", 0}},
       R"(value of field "dependent-service.application-grpc.retry.retries" is out of range [1:])"},
      {"dependent-service.application-grpc.retry", boost::json::object{{"retries", -2}},
       R"(value of field "dependent-service.application-grpc.retry.retries" is out of range [1:])"},
      {"database-config.port", 70000, R"(value of field "database-config.port" does not fit uint16)"},
      {"Port", 65536, R"(value of field "Port" does not fit uint16)"},
      {"database-config.timeout", "10", R"(type mismatch for field "database-config.timeout", expected duration)"},
      {"database-config.password", boost::json::array{"s3cr3t-db"},
       R"(type mismatch for field "database-config.password", expected string)"},
      {"uuid.machineId", "-1", R"(value of field "uuid.machineId" does not fit uint16)"},
      {"Log", boost::json::object{{"Level", "trace"}}, R"(value of field "Log.Level" is not defined in options [debug info warn error])"},
  };
  // The value is copied into each load, leaving the table untouched. The path is streamed into the
  // checks because the rows share these lines and a failure would otherwise not say which row it
  // came from.
  for (const auto& c : cases) {
    auto r = LoadEdited(c.path, c.value);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().Text(), c.error) << c.path;
    // The passwords used in these tests contain this text, so finding it would mean that a message
    // quotes a secret. The row that gives the database password as an array matters most here: its
    // refused value is the password itself, and the message may name only the field and the
    // expected type.
    EXPECT_EQ(r.error().Text().find("s3cr3t"), std::string::npos);
    // Callers can recognise a configuration fault by its type and not only by its text, so the
    // concrete error has to stay reachable through the general one.
    ASSERT_NE(r.error().As<record::BindError>(), nullptr) << c.path;
  }
}

// The budgets for request bodies and heads take no value that cannot work: none, a size of no
// bytes, or a body budget whose large part cannot hold one body of MaxBytes with its decoding.
TEST(Config, BodyAndHeadBudgetsRefuseWhatCannotWork) {
  // The lines are appended to kMinimal as text, which works because it ends with a newline and an
  // unindented key closes the "uuid" section before it. Text is needed for the blank and "~" rows,
  // which give null. The least body budget is 8 * MaxBytes: for 1048576 that is 8388608, so
  // 8388607 is refused and 8388608 loads. With the default budget of 268435456, MaxBytes may be at
  // most 33554432. For the largest int64 the product would overflow, and the reported minimum
  // stays at 9223372036854775807.
  struct Case {
    const char* lines;  // added to the minimal file
    const char* error;  // "": loads
  } cases[] = {
      {"MaxBodyMemory: 0\n", R"(value of field "MaxBodyMemory" is out of range [1:])"},
      {"MaxBodyMemory: -268435456\n", R"(value of field "MaxBodyMemory" is out of range [1:])"},
      {"MaxBodyMemory:\n", R"(field "MaxBodyMemory" is not set)"},
      {"MaxBodyMemory: \"\"\n", R"(type mismatch for field "MaxBodyMemory", expected int64)"},
      {"MaxHeadMemory: 0\n", R"(value of field "MaxHeadMemory" is out of range [1:])"},
      {"MaxHeadMemory: -1\n", R"(value of field "MaxHeadMemory" is out of range [1:])"},
      {"MaxHeadMemory: ~\n", R"(field "MaxHeadMemory" is not set)"},
      {"MaxBodyMemory: 1048576\n",
       R"(value of field "MaxBodyMemory" is too small for a body of MaxBytes (1048576) with what it is decoded into: at least 8388608)"},
      {"MaxBodyMemory: 8388607\n",
       R"(value of field "MaxBodyMemory" is too small for a body of MaxBytes (1048576) with what it is decoded into: at least 8388608)"},
      {"MaxBytes: 201326592\n",
       R"(value of field "MaxBodyMemory" is too small for a body of MaxBytes (201326592) with what it is decoded into: at least 1610612736)"},
      {"MaxBytes: 9223372036854775807\nMaxBodyMemory: 9223372036854775806\n",
       R"(value of field "MaxBodyMemory" is too small for a body of MaxBytes (9223372036854775807) with what it is decoded into: at least 9223372036854775807)"},
      {"MaxBodyMemory: 8388608\n", ""},
      {"MaxBytes: 33554432\n", ""},
      {"MaxBytes: 65536\nMaxBodyMemory: 524288\nMaxHeadMemory: 1\n", ""},
  };
  for (const auto& c : cases) {
    // Adds the appended lines to any failure reported in this round, since the checks below do not
    // name the row themselves.
    SCOPED_TRACE(c.lines);
    auto r = config::LoadText(std::string(kMinimal) + c.lines, record::Format::kYaml);
    if (*c.error == 0) {
      EXPECT_TRUE(r.has_value()) << r.error().Text();
    } else {
      // Fatal, so that error() below is not called on a result that holds a value.
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }
}

TEST(Config, AcceptedVariants) {
  // Keys in other capitals, at every level.
  auto tree = MinimalTree();
  // Keys match without regard to capitals, here "driver" for Driver and "ENABLE" for Enable. The
  // string "true" is also taken for a boolean.
  Edit(tree, "heartbeat-regulate", boost::json::object{{"driver", "memory"}, {"ENABLE", "true"}});
  auto upper = *record::ParseYaml("DATABASE-CONFIG: {DATABASE: d, USERNAME: u, PassWord: p, Port: '23306'}");
  // The original section has to go first. Otherwise the tree would hold two keys that differ only
  // in capitals, and the test would no longer show that the values came from the upper-case one.
  tree.as_object().erase("database-config");
  tree.as_object()["DATABASE-CONFIG"] = upper.as_object()["DATABASE-CONFIG"];
  auto c = LoadTree(tree);
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->HeartbeatRegulate.Driver, "memory");
  EXPECT_TRUE(c->HeartbeatRegulate.Enable);
  EXPECT_EQ(c->Database.Username, "u");
  // The port was given as the quoted string '23306', so this also covers the conversion from text
  // to uint16.
  EXPECT_EQ(c->Database.Port, 23306);

  // Rows that must load. Both ends of a range are accepted, and a machineId of 0 counts as set,
  // although leaving the key out is a fault. Unknown keys are ignored at the top level and inside
  // a section, so a misspelled optional key brings no error.
  struct Case {
    const char* path;
    boost::json::value value;
  } ok[] = {
      {"heartbeat-regulate.DefaultLimit", 100}, {"heartbeat-regulate.DefaultLimit", 9999},
      {"heartbeat-regulate.DefaultCycle", 9999}, {"uuid.machineId", 0},
      {"krb-grpc-unknown", "ignored"},          {"dependent-service.krb-grpc", boost::json::object{{"name", "x"}}},
      {"uuid.algorithm", 9},  // refused later, by the generator
      {"database-config.driver", "oracle"},  // refused later, when connecting
  };
  for (const auto& k : ok) {
    auto r = LoadEdited(k.path, k.value);
    EXPECT_TRUE(r.has_value()) << k.path << ": " << (r ? "" : r.error().Text());
  }
}

// Keeps three cases apart: a missing list takes the default, an empty list stays empty, and a
// given list replaces the default instead of adding to it.
TEST(Config, DataSourceWhiteListDefaultAndEmpty) {
  auto absent = config::LoadText(kMinimal, record::Format::kYaml);
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(absent->Application.DataSourceWhiteList, std::vector<std::string>{"VELK"});
  auto empty = LoadEdited("application.ds_wl", boost::json::array{});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->Application.DataSourceWhiteList.empty());
  auto two = LoadEdited("application.ds_wl", boost::json::array{"A", "B"});
  ASSERT_TRUE(two.has_value());
  // The extra parentheses are needed because the preprocessor would split the macro arguments at
  // the comma inside the braces.
  EXPECT_EQ(two->Application.DataSourceWhiteList, (std::vector<std::string>{"A", "B"}));
}

// Covers where a client's retry and connection check settings come from. A section left out takes
// the template built into GetRpcClientConfig; a section that is present, even an empty one, takes
// its own declared defaults for whatever it does not give.
TEST(Config, RpcClientConfigUsesTheTemplateForLeftOutSections) {
  auto tree = MinimalTree();
  Edit(tree, "dependent-service.terminal-grpc.retry", boost::json::object{{"retries", 5}});
  Edit(tree, "dependent-service.organization-grpc.checkConn", boost::json::object{});
  // Every value here differs from both the template and the section defaults, so a field that was
  // not carried over would show up below. The booleans are strings, which are converted.
  Edit(tree, "dependent-service.usergroup-grpc.checkConn",
       boost::json::object{{"enable", "false"}, {"time", "2m"}, {"timeout", "3s"}, {"permitWithoutStream", "false"}});
  Edit(tree, "dependent-service.usergroup-grpc.insecure", "false");
  Edit(tree, "dependent-service.usergroup-grpc.logEnabled", "false");
  auto c = LoadTree(tree);
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  const auto& ds = c->DependentSeviceConfig;

  // This client has neither section, so these numbers are the template's: 3 retries, 1ms apart,
  // and a connection check every 10s.
  auto left_out = ds.Krb5Client.GetRpcClientConfig();
  EXPECT_EQ(left_out.Name, "krb5");
  EXPECT_EQ(left_out.Target, "127.0.0.1:9108");
  EXPECT_TRUE(left_out.Insecure);
  EXPECT_TRUE(left_out.LogEnabled);
  EXPECT_EQ(left_out.Retry.Retries, 3);
  EXPECT_EQ(left_out.Retry.Interval, 1ms);
  EXPECT_TRUE(left_out.CheckConn.Enable);
  EXPECT_EQ(left_out.CheckConn.Time, 10s);
  EXPECT_EQ(left_out.CheckConn.Timeout, 10s);
  EXPECT_TRUE(left_out.CheckConn.PermitWithoutStream);

  auto retry = ds.TerminalClient.GetRpcClientConfig();
  // The section is present, so its 5 wins over the template's 3.
  EXPECT_EQ(retry.Retry.Retries, 5);
  EXPECT_EQ(retry.Retry.Interval, 1ms);

  // An empty section takes the section's own defaults, not the template's.
  auto empty = ds.OrganizationClient.GetRpcClientConfig();
  // The telling value: 1min is the section's own default, where the template would have given 10s.
  // The timeout is 10s in both and cannot show the difference.
  EXPECT_EQ(empty.CheckConn.Time, 1min);
  EXPECT_EQ(empty.CheckConn.Timeout, 10s);
  EXPECT_TRUE(empty.CheckConn.Enable);

  auto given = ds.UserGroupClient.GetRpcClientConfig();
  EXPECT_FALSE(given.Insecure);
  EXPECT_FALSE(given.LogEnabled);
  EXPECT_FALSE(given.CheckConn.Enable);
  EXPECT_EQ(given.CheckConn.Time, 2min);
  EXPECT_EQ(given.CheckConn.Timeout, 3s);
  EXPECT_FALSE(given.CheckConn.PermitWithoutStream);

  // A YAML key with nothing after it counts as left out.
  std::string yaml = kMinimal;
  // Has to match the line in kMinimal character for character. If it did not, find would return
  // npos and replace would throw std::out_of_range.
  std::string line = "  krb5-grpc: {name: krb5, target: \"127.0.0.1:9108\"}\n";
  yaml.replace(yaml.find(line), line.size(), "  krb5-grpc:\n    name: krb5\n    target: 127.0.0.1:9108\n    checkConn:\n");
  auto blank = config::LoadText(yaml, record::Format::kYaml);
  ASSERT_TRUE(blank.has_value()) << blank.error().Text();
  EXPECT_FALSE(blank->DependentSeviceConfig.Krb5Client.CheckConn.has_value());
  // 10s is the template's value. Had the blank key been taken for an empty section, this would be
  // 1min, as for the organization client above.
  EXPECT_EQ(blank->DependentSeviceConfig.Krb5Client.GetRpcClientConfig().CheckConn.Time, 10s);
}

// Gives many fields a value other than their default before converting, so a conversion that drops
// such a field and falls back to the default is noticed. Unedited fields next to them check that
// defaults are carried over too.
TEST(Config, ConversionsCopyTheirSections) {
  auto tree = MinimalTree();
  Edit(tree, "database-config.idle", 3);
  Edit(tree, "database-config.life", "1h");
  Edit(tree, "database-config.compatibleMode", true);
  Edit(tree, "tasking-config.worker_count", 9);
  Edit(tree, "cache.validity", "1m");
  Edit(tree, "coroutine-pool.capacity", 42);
  Edit(tree, "uuid.algorithm", 1);
  // 16 << 20 is 16777216, above the 8388608 that the default MaxBytes requires. A smaller figure
  // chosen here could make the load itself fail.
  Edit(tree, "MaxBodyMemory", 16 << 20);
  Edit(tree, "MaxHeadMemory", 1 << 20);
  auto c = LoadTree(tree);
  ASSERT_TRUE(c.has_value()) << c.error().Text();

  auto db = c->GetDatabaseConfig();
  EXPECT_EQ(db.Database, "velk");
  EXPECT_EQ(db.Username, "velk");
  EXPECT_EQ(db.Password, "s3cr3t-db");
  EXPECT_EQ(db.Port, 3306);
  // The pool settings lie flat in the loaded section but move into the nested Conn on conversion,
  // while CompatibleMode stays on the outer level.
  EXPECT_EQ(db.Conn.Idle, 3u);
  EXPECT_EQ(db.Conn.Maximum, 50u);
  EXPECT_EQ(db.Conn.Life, 1h);
  EXPECT_EQ(db.Conn.IdleLife, 30min);
  EXPECT_FALSE(db.Conn.AllowPublicKeyRetrieval);
  EXPECT_TRUE(db.CompatibleMode);

  auto tasking = c->GetTaskingConfig();
  EXPECT_EQ(tasking.Worker.Count, 9);
  EXPECT_EQ(tasking.RetryPolicy.Maximum, 1);
  EXPECT_EQ(tasking.RetryPolicy.Interval, 10ms);
  EXPECT_FALSE(tasking.OpenDebugLog);

  auto cache = c->GetCacheConfig();
  EXPECT_EQ(cache.Timeout, 200ms);
  EXPECT_EQ(cache.Validity, 1min);
  EXPECT_EQ(cache.Prefix, "");
  EXPECT_EQ(cache.ErrorLogLevel, "");

  auto server = c->GetServerConfig();
  EXPECT_EQ(server.Name, "velkserver");
  EXPECT_EQ(server.Host, "0.0.0.0");
  EXPECT_EQ(server.Port, 8888);
  EXPECT_EQ(server.Timeout, 3000ms);
  EXPECT_EQ(server.MaxConns, 10000);
  EXPECT_EQ(server.MaxBytes, 1048576);
  EXPECT_EQ(server.MaxBodyMemory, 16 << 20);
  EXPECT_EQ(server.MaxHeadMemory, 1 << 20);

  EXPECT_EQ(c->GetCoroutinePoolConfig().Capacity, 42);
  EXPECT_FALSE(c->GetCoroutinePoolConfig().OnPanicHandler);
  EXPECT_EQ(c->GetSingleFlightConfig().DefaultTimeout, 1s);
  EXPECT_EQ(c->GetUUIDConfig().Algorithm, 1);
  EXPECT_EQ(c->GetUUIDConfig().MachineID, 7);
  EXPECT_EQ(c->GetRedisConfig().Host, "127.0.0.1:6379");
}

// The database password in kMinimal and the two Redis passwords set here share the text "s3cr3t",
// so a single search covers all three. A new secret field needs a value with the same text to be
// covered.
TEST(Config, LogFormHidesPasswords) {
  auto tree = MinimalTree();
  Edit(tree, "redis-config.password", "s3cr3t-redis");
  Edit(tree, "redis-config.sentinelPassword", "s3cr3t-sentinel");
  auto c = LoadTree(tree);
  ASSERT_TRUE(c.has_value());
  std::string log = record::ToLogJson(*c);
  EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
  // Shows that the log form still carries ordinary values; an empty string would pass the search
  // above as well.
  EXPECT_NE(log.find(R"("username":"velk")"), std::string::npos) << log;
}

TEST_F(TempDir, SameContentLoadsAlikeInEveryFormat) {
  auto yaml = config::LoadText(kMinimal, record::Format::kYaml);
  ASSERT_TRUE(yaml.has_value());
  // The expected result is a whole Config written back as JSON, defaults included, so each format
  // is compared on everything that ToJson writes and not on chosen fields.
  std::string want = record::ToJson(*yaml);
  std::string json = record::ToJson(MinimalTree());
  // Name and Port come first because in TOML a key after a table header belongs to that table. The
  // text has to be kept in step with kMinimal by hand, while the JSON above is derived from it.
  std::string toml = R"(Name = "velkserver"
Port = 8888
[database-config]
database = "velk"
username = "velk"
password = "s3cr3t-db"
[redis-config]
password = ""
[application]
auth-space-id = "space-1"
[dependent-service]
terminal-grpc = {name = "terminal", target = "127.0.0.1:9101"}
terminal-user-grpc = {name = "terminal-user", target = "127.0.0.1:9102"}
organization-grpc = {name = "organization", target = "127.0.0.1:9103"}
usergroup-grpc = {name = "usergroup", target = "127.0.0.1:9104"}
authorization-grpc = {name = "authorization", target = "127.0.0.1:9105"}
quillserver-grpc = {name = "quillserver", target = "127.0.0.1:9106"}
application-grpc = {name = "application", target = "127.0.0.1:9107"}
krb5-grpc = {name = "krb5", target = "127.0.0.1:9108"}
quilluser-grpc = {name = "quilluser", target = "127.0.0.1:9109"}
[uuid]
machineId = 7
)";
  // The capitals in some names check that the file type is recognised in any case. Each text is
  // wrapped in std::string so that all pairs have one type, without which the loop could not
  // deduce the list.
  for (auto [name, text] : {std::pair{"a.yml", std::string(kMinimal)}, std::pair{"b.YML", std::string(kMinimal)},
                            std::pair{"c.Yaml", std::string(kMinimal)}, std::pair{"d.json", json},
                            std::pair{"e.toml", toml}, std::pair{"f.TOML", toml}}) {
    auto c = config::Load(Write(name, text));
    ASSERT_TRUE(c.has_value()) << name << ": " << c.error().Text();
    EXPECT_EQ(record::ToJson(*c), want) << name;
  }
}

// Goes through the stages at which loading a file can fail: the file type, opening, reading and
// parsing, each with its own start of message. The content written to the .ini file is valid, so
// only the name can be the cause.
TEST_F(TempDir, FileFaults) {
  std::string ini = Write("velk.ini", kMinimal);
  auto r = config::Load(ini);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "unrecognized file type: " + ini);
  // None of these files is created, yet the file type is what is reported, so the name is judged
  // before the file is opened. A dot in a directory name does not count, and of several extensions
  // the last one decides.
  for (const char* name : {"noext", "dir.d/velk", "velk.yaml.bak"}) {
    EXPECT_EQ(config::Load(name).error().Text(), std::string("unrecognized file type: ") + name);
  }
  std::string missing = (dir_ / "missing.yaml").string();
  EXPECT_EQ(config::Load(missing).error().Text(), "open " + missing + ": no such file or directory");
  // A directory with an accepted extension passes the check on the name and fails only when it is
  // read, hence "read" in the message where the missing file has "open".
  std::filesystem::create_directories(dir_ / "d.yaml");
  EXPECT_EQ(config::Load((dir_ / "d.yaml").string()).error().Text(), "read " + (dir_ / "d.yaml").string() + ": is a directory");
  auto broken = config::Load(Write("broken.yaml", "Name: [unclosed\n"));
  ASSERT_FALSE(broken.has_value());
  // rfind with position 0 tests for a prefix. The rest of the message, starting with the line
  // number, is left open.
  EXPECT_EQ(broken.error().Text().rfind("yaml: line ", 0), 0u) << broken.error().Text();
}

// Loads the configuration file kept in the repository, so a declaration change that breaks it
// fails here. Its database and Redis ports, 23306 and 26379, differ from the declared defaults of
// 3306 and 6379, which shows that the values were read from the file.
TEST(Config, ShippedDefaultFileLoads) {
  // Tests run from the repository root.
  auto c = config::Load("etc/velkservice.yaml");
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->Database.Host, "127.0.0.1");
  EXPECT_EQ(c->Database.Port, 23306);
  EXPECT_EQ(c->Database.Username, "velk");
  EXPECT_EQ(c->Database.Password, "velk-local-pass");
  EXPECT_EQ(c->Database.Database, "velk");
  EXPECT_EQ(c->Redis.Host, "127.0.0.1:26379");
  EXPECT_EQ(c->Server.MaxBodyMemory, 256 << 20);
  EXPECT_EQ(c->Server.MaxHeadMemory, 64 << 20);
  EXPECT_EQ(c->Application.LocalUserName, "本地用户");
  EXPECT_NE(c->UUID.MachineID, 0);  // no dependence on the host's address for a local run
}

}  // namespace
