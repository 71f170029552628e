/*
 * Ties keys of the file to struct members through compile-time field tables that keep each default
 * and rule beside its key. Records owned by framework components get their table as a
 * specialization of `Table`; the sections declared here carry a static `fields` of their own, and
 * `Config` nests them. `Load` or `LoadText` fills a `Config` from those tables, after which the
 * `Get...Config` methods hand the components their settings. The in-class member values are not
 * the file's defaults: `Insecure` starts as false but reads as true when its key is left out.
 */
#pragma once
// The server's configuration: one file read once at start into `Config`, and the conversions that
// turn its sections into the settings records of the components that use them.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/cache/cache.h"
#include "framework/database/config.h"
#include "framework/errors/error.h"
#include "framework/httpserver/server.h"
#include "framework/idgen/idgen.h"
#include "framework/pool/pool.h"
#include "framework/record/record.h"
#include "framework/redis/config.h"
#include "framework/rpc/config.h"
#include "framework/singleflight/singleflight.h"
#include "framework/tasking/tasking.h"

// Sections whose record belongs to a framework component get their keys here.
template <>
struct velk::framework::record::Table<velk::framework::singleflight::Config> {
  using T = velk::framework::singleflight::Config;
  // The key is plain text and the member a pointer, so renaming the member alone fails to build,
  // while renaming the key builds and leaves old files on the default: their "timeout" would be an
  // unknown key, ignored, and 1s would apply.
  static constexpr auto fields = Fields(Field("timeout", &T::DefaultTimeout).Default("1s"));
};

// An explicit specialization must be declared before the first use that would instantiate the
// general template, so it stands ahead of `Config`, whose field list takes this record in.
template <>
struct velk::framework::record::Table<velk::framework::redis::Config> {
  using T = velk::framework::redis::Config;
  // Only `password` must be in the file; the other keys have a default or are optional. Both
  // passwords carry `Redact`, and a further secret needs that mark too.
  static constexpr auto fields =
      Fields(Field("host", &T::Host).Default("127.0.0.1:6379"), Field("username", &T::Username).Optional(),
             // Required, though it may be given empty.
             Field("password", &T::Password).Redact(), Field("timeout", &T::Timeout).Default("5s"),
             Field("db", &T::DB).Default("0"), Field("poolSize", &T::PoolSize).Default("5"),
             Field("idleConn", &T::IdleConn).Default("2"), Field("forceCluster", &T::ForceCluster).Default("false"),
             Field("retries", &T::Retries).Default("1"), Field("masterName", &T::MasterName).Optional(),
             Field("sentinelPassword", &T::SentinelPassword).Optional().Redact(),
             Field("disablePingOnConnect", &T::DisablePingOnConnect).Default("false"),
             Field("traceEnable", &T::TraceEnable).Default("true"),
             Field("metricsEnable", &T::MetricsEnable).Default("true"));
};

template <>
struct velk::framework::record::Table<velk::framework::pool::PoolConfig> {
  using T = velk::framework::pool::PoolConfig;
  static constexpr auto fields = Fields(Field("capacity", &T::Capacity).Default("100000"),
                                        Field("preAllocMemory", &T::PreAllocMemory).Default("false"));
};

template <>
struct velk::framework::record::Table<velk::framework::idgen::Config> {
  using T = velk::framework::idgen::Config;
  static constexpr auto fields = Fields(Field("algorithm", &T::Algorithm).Default("0"),
                                        Field("machineId", &T::MachineID),
                                        Field("startTimestamp", &T::StartTimestamp).Default("1695619200"));
};

template <>
struct velk::framework::record::Table<velk::framework::rpc::RetryConfig> {
  using T = velk::framework::rpc::RetryConfig;
  // A section that gives neither key reads as 3 attempts 1 ms apart, the same values as the
  // template behind `GetRpcClientConfig`; change the two together.
  static constexpr auto fields = Fields(
      // 0 or fewer attempts would make no call at all yet report success.
      Field("retries", &T::Retries).Default("3").Range("[1:]"), Field("interval", &T::Interval).Default("1ms"));
};

template <>
struct velk::framework::record::Table<velk::framework::rpc::CheckConnConfig> {
  using T = velk::framework::rpc::CheckConnConfig;
  // `time` defaults to 1m here, while the template behind `GetRpcClientConfig` has 10 s: a
  // `checkConn` section that leaves the key out holds 60 s, not the template's figure. The 10s
  // `timeout` is the same in both.
  static constexpr auto fields =
      Fields(Field("enable", &T::Enable).Default("true"), Field("time", &T::Time).Default("1m"),
             Field("timeout", &T::Timeout).Default("10s"),
             Field("permitWithoutStream", &T::PermitWithoutStream).Default("true"));
};

namespace velk::config {

using std::chrono::nanoseconds;

// ---- the file's sections ----------------------------------------------------------------------

// The log part of the HTTP server's settings.
struct LogConf {
  std::string ServiceName;
  // Any text is accepted for this and for `Encoding`; only `Level` is held to a list, so a level
  // such as "trace" fails the load.
  std::string Mode;
  std::string Encoding;
  std::string Level;
  static constexpr auto fields = record::Fields(
      record::Field("ServiceName", &LogConf::ServiceName).Optional(),
      record::Field("Mode", &LogConf::Mode).Default("console"),
      record::Field("Encoding", &LogConf::Encoding).Default("json"),
      record::Field("Level", &LogConf::Level).Default("info").OneOf("debug", "info", "warn", "error"));
};

// The HTTP server's settings, read from the top level of the file.
struct ServerSettings {
  std::string Name;
  std::string Host;
  // Has no default: leaving the key out fails the load instead of giving 0. The type holds 0 to
  // 65535.
  uint16_t Port = 0;
  // Written as a bare number, so the default 3000 is 3 s. Members held as `nanoseconds` further
  // down are written with a unit instead, as in "10s".
  int64_t Timeout = 0;  // milliseconds
  int64_t MaxConns = 0;
  int64_t MaxBytes = 0;
  // Thread counts and the open-connection cap; 0 lets the server follow the machine.
  int64_t IoThreads = 0;
  int64_t HandlerThreads = 0;
  int64_t MaxOpenConns = 0;
  // Bytes of request bodies (with what they are decoded into) and of request heads held at once.
  int64_t MaxBodyMemory = 0;
  // The default 67108864 is 64 MiB. Both memory budgets must be at least 1: unlike the thread
  // counts above, 0 does not let the server choose but fails the load.
  int64_t MaxHeadMemory = 0;
  LogConf Log;
  static constexpr auto fields = record::Fields(
      record::Field("Name", &ServerSettings::Name), record::Field("Host", &ServerSettings::Host).Default("0.0.0.0"),
      record::Field("Port", &ServerSettings::Port), record::Field("Timeout", &ServerSettings::Timeout).Default("3000"),
      record::Field("MaxConns", &ServerSettings::MaxConns).Default("10000"),
      record::Field("MaxBytes", &ServerSettings::MaxBytes).Default("1048576"),
      record::Field("IoThreads", &ServerSettings::IoThreads).Default("0"),
      record::Field("HandlerThreads", &ServerSettings::HandlerThreads).Default("0"),
      record::Field("MaxOpenConns", &ServerSettings::MaxOpenConns).Default("0"),
      record::Field("MaxBodyMemory", &ServerSettings::MaxBodyMemory).Default("268435456").Range("[1:]"),
      record::Field("MaxHeadMemory", &ServerSettings::MaxHeadMemory).Default("67108864").Range("[1:]"),
      record::Field("Log", &ServerSettings::Log));
};

// `database`, `username` and `password` have no default and must be in the file.
struct DatabaseConfig {
  // The default 3306 is MySQL's usual port and fits the default driver. The defaults do not follow
  // the driver: a file that names another one still gets 3306 and the charset utf8 unless it sets
  // them as well.
  uint16_t Port = 0;
  nanoseconds Timeout{};
  std::string Driver;
  std::string Host;
  std::string Database;
  std::string Charset;
  std::string Username;
  std::string Password;
  // These limits are read key by key, with no rule between them: `maximum` set to 5 with `idle`
  // left out gives 5 and 10, so a file that lowers one should set both.
  uint64_t Idle = 0;
  uint64_t Maximum = 0;
  nanoseconds Life{};
  nanoseconds IdleLife{};
  bool CompatibleMode = false;
  static constexpr auto fields = record::Fields(
      record::Field("port", &DatabaseConfig::Port).Default("3306"),
      record::Field("timeout", &DatabaseConfig::Timeout).Default("10s"),
      record::Field("driver", &DatabaseConfig::Driver).Default("mysql"),
      record::Field("host", &DatabaseConfig::Host).Default("127.0.0.1"),
      record::Field("database", &DatabaseConfig::Database),
      record::Field("charset", &DatabaseConfig::Charset).Default("utf8"),
      record::Field("username", &DatabaseConfig::Username),
      record::Field("password", &DatabaseConfig::Password).Redact(),
      record::Field("idle", &DatabaseConfig::Idle).Default("10"),
      record::Field("maximum", &DatabaseConfig::Maximum).Default("50"),
      record::Field("life", &DatabaseConfig::Life).Default("3h"),
      record::Field("idleLife", &DatabaseConfig::IdleLife).Default("30m"),
      record::Field("compatibleMode", &DatabaseConfig::CompatibleMode).Default("false"));
};

using RedisConfig = framework::redis::Config;
using SingleFlightConfig = framework::singleflight::Config;
using RetryConfig = framework::rpc::RetryConfig;
using CheckConnConfig = framework::rpc::CheckConnConfig;
using CoroutinePoolConfig = framework::pool::PoolConfig;
using UUIDConfig = framework::idgen::Config;

struct CacheConfig {
  // Durations are read from text with a unit and held as nanoseconds: the default 200ms becomes
  // 200000000 here, and the 24h of `Validity` becomes 86400000000000.
  nanoseconds Timeout{};
  nanoseconds Validity{};
  static constexpr auto fields = record::Fields(record::Field("timeout", &CacheConfig::Timeout).Default("200ms"),
                                                record::Field("validity", &CacheConfig::Validity).Default("24h"));
};

// The keys are the member names themselves.
struct AutomaticRegulateHeartbeat {
  // Optional without a default, so leaving the key out keeps this false.
  bool Enable = false;
  std::string Driver;
  // The default 100 is also the lowest value the range admits: 99 fails the load, and a file can
  // only raise the limit, up to 9999.
  int64_t DefaultLimit = 0;
  int64_t DefaultCycle = 0;  // seconds
  std::string RedisKeyPrefix;
  std::string RedisCycleKeyName;
  nanoseconds MetricReportInterval{};
  std::string RegulateAlgorithm;
  int64_t MinimumLimitPerSecond = 0;
  static constexpr auto fields = record::Fields(
      record::Field("Enable", &AutomaticRegulateHeartbeat::Enable).Optional(),
      record::Field("Driver", &AutomaticRegulateHeartbeat::Driver).Default("redis").OneOf("redis", "memory"),
      record::Field("DefaultLimit", &AutomaticRegulateHeartbeat::DefaultLimit).Default("100").Range("[100:9999]"),
      record::Field("DefaultCycle", &AutomaticRegulateHeartbeat::DefaultCycle).Default("30").Range("[1:9999]"),
      record::Field("RedisKeyPrefix", &AutomaticRegulateHeartbeat::RedisKeyPrefix).Optional(),
      record::Field("RedisCycleKeyName", &AutomaticRegulateHeartbeat::RedisCycleKeyName)
          .Default("ClientHeartbeatCycleTimeSeconds"),
      record::Field("MetricReportInterval", &AutomaticRegulateHeartbeat::MetricReportInterval).Default("5m"),
      record::Field("RegulateAlgorithm", &AutomaticRegulateHeartbeat::RegulateAlgorithm)
          .Default("one")
          .OneOf("one", "fast1", "fast2"),
      record::Field("MinimumLimitPerSecond", &AutomaticRegulateHeartbeat::MinimumLimitPerSecond)
          .Default("1")
          .Range("[1:9999]"));
};

// These keys use underscores, unlike the camel-case keys of the database section. Matching
// forgives case but not punctuation, so "workerCount" would be an unknown key and leave the
// default 5 in force.
struct TaskingConfig {
  int WorkerCount = 0;
  int RetryMaximum = 0;
  nanoseconds RetryInterval{};
  static constexpr auto fields =
      record::Fields(record::Field("worker_count", &TaskingConfig::WorkerCount).Default("5"),
                     record::Field("retry_maximum", &TaskingConfig::RetryMaximum).Default("1"),
                     record::Field("retry_interval", &TaskingConfig::RetryInterval).Default("10ms"));
};

struct OnlineSampling {
  bool EnableSampling = false;
  // Only the key as spelled in the table below fills this. A file that writes "heartbeat_cycle"
  // has an unknown key, which is ignored, and gets 30s.
  nanoseconds HeartbeatCycle{};
  nanoseconds SamplingCycle{};
  static constexpr auto fields = record::Fields(
      record::Field("enable_sampling", &OnlineSampling::EnableSampling).Default("false"),
      // The key is spelled so in every deployed file.
      record::Field("heartbfeat_cycle", &OnlineSampling::HeartbeatCycle).Default("30s"),
      record::Field("sampling_cycle", &OnlineSampling::SamplingCycle).Default("120s"));
};

struct CrontabPingApp {
  bool Enable = false;
  nanoseconds Delay{};
  nanoseconds DefaultCycle{};
  nanoseconds Timeout{};
  static constexpr auto fields = record::Fields(record::Field("enable", &CrontabPingApp::Enable).Default("true"),
                                                record::Field("delay", &CrontabPingApp::Delay).Default("10s"),
                                                record::Field("default_cycle", &CrontabPingApp::DefaultCycle).Default("10s"),
                                                record::Field("timeout", &CrontabPingApp::Timeout).Default("5s"));
};

struct Application {
  bool LocalUserEnable = false;
  std::string LocalUserName;
  std::string RootOrganizationId;
  std::string DefaultOrganizationId;
  std::string DefaultUserGroupId;
  std::string DefaultOrganizationDataSourceId;
  std::string DefaultUserGroupDataSourceId;
  std::string DefaultUserDataSourceId;
  int64_t UserLoginLimit = 0;
  bool EnableStorageLoginLog = false;
  // The type is qualified because the member takes its name: inside the class, plain
  // `OnlineSampling` would change its meaning from type to member, which the language does not
  // allow.
  config::OnlineSampling OnlineSampling;
  config::CrontabPingApp CrontabPingApp;
  nanoseconds CleanExitDomainTokenInterval{};
  std::string AuthSpaceId;
  int64_t DefaultAdministratorId = 0;
  std::string DefaultAdministratorName;
  int64_t MaxSizeOfBatchOperation = 0;
  // The default is the single entry "VELK". A file that gives the key replaces the default, so it
  // has to list VELK again to keep it.
  std::vector<std::string> DataSourceWhiteList;
  // Keys of this section mix underscores and hyphens, and the two are not interchangeable:
  // "user_login_limit" does not match "user-login-limit", is ignored as unknown, and the limit
  // stays 0.
  static constexpr auto fields = record::Fields(
      record::Field("local_user_enable", &Application::LocalUserEnable).Default("true"),
      record::Field("local_user_name", &Application::LocalUserName).Default("本地用户"),
      record::Field("root_organization_id", &Application::RootOrganizationId).Default("1"),
      record::Field("default_organization_id", &Application::DefaultOrganizationId).Default("0"),
      record::Field("default_usergroup_id", &Application::DefaultUserGroupId).Default("0"),
      record::Field("default_organization_datasource_id", &Application::DefaultOrganizationDataSourceId).Default("1"),
      record::Field("default_usergroup_datasource_id", &Application::DefaultUserGroupDataSourceId).Default("1"),
      record::Field("default_user_datasource_id", &Application::DefaultUserDataSourceId).Default("1"),
      record::Field("user-login-limit", &Application::UserLoginLimit).Optional(),
      record::Field("enable-storage-loginlog", &Application::EnableStorageLoginLog).Optional(),
      record::Field("online-sampling", &Application::OnlineSampling),
      record::Field("crontab-ping-app", &Application::CrontabPingApp),
      record::Field("clean_token_interval", &Application::CleanExitDomainTokenInterval).Default("1h"),
      record::Field("auth-space-id", &Application::AuthSpaceId),
      record::Field("default_administrator_id", &Application::DefaultAdministratorId).Default("1"),
      record::Field("default_administrator_name", &Application::DefaultAdministratorName).Default("admin"),
      record::Field("max_size_of_batch_operation", &Application::MaxSizeOfBatchOperation).Default("500"),
      record::Field("ds_wl", &Application::DataSourceWhiteList).Default("VELK"));
};

// One backend client's section.
struct RPCClientConfig {
  std::string Name;
  std::string Target;
  bool Insecure = false;
  // An optional lets a section left out be told from one that merely repeats the defaults; read it
  // only after checking that it has a value.
  std::optional<RetryConfig> Retry;
  // Reads as true when left out, whereas the template has call logging off, so the template alone
  // does not tell what a client configured from the file will do.
  bool LogEnabled = false;
  std::optional<CheckConnConfig> CheckConn;
  static constexpr auto fields =
      record::Fields(record::Field("name", &RPCClientConfig::Name), record::Field("target", &RPCClientConfig::Target),
                     record::Field("insecure", &RPCClientConfig::Insecure).Default("true"),
                     record::Field("retry", &RPCClientConfig::Retry),
                     record::Field("logEnabled", &RPCClientConfig::LogEnabled).Default("true"),
                     record::Field("checkConn", &RPCClientConfig::CheckConn));

  // The client settings: a template (3 attempts 1 ms apart, call logging off, keepalive on with
  // 10 s idle time and 10 s answer timeout, pings without calls) overlaid with the section.
  framework::rpc::Config GetRpcClientConfig() const;
};

// Mirrors the web-SDK client's Config.
struct WebSDKClientConfig {
  std::string Address;
  std::string GetPolicyApiPath;
  std::string GetPolicyMethod;
  // This path and its method may be left out and are then empty, while the address and the policy
  // pair have to be given. The two optional keys are independent, so one can arrive without the
  // other.
  std::string GetUsbApprovalPath;
  std::string GetUsbApprovalMethod;
  static constexpr auto fields =
      record::Fields(record::Field("address", &WebSDKClientConfig::Address),
                     record::Field("get_policy_api_path", &WebSDKClientConfig::GetPolicyApiPath),
                     record::Field("get_policy_method", &WebSDKClientConfig::GetPolicyMethod),
                     record::Field("get_usb_approval_path", &WebSDKClientConfig::GetUsbApprovalPath).Optional(),
                     record::Field("get_usb_approval_method", &WebSDKClientConfig::GetUsbApprovalMethod).Optional());
};

// Nine clients share one section type, so each section needs at least `name` and `target`. Adding
// a client takes both a member and a line in the table: a member without a line compiles but keeps
// its initial values after loading.
struct DependentSeviceConfig {
  RPCClientConfig TerminalClient;
  RPCClientConfig TerminalUserClient;
  RPCClientConfig OrganizationClient;
  RPCClientConfig UserGroupClient;
  RPCClientConfig AuthorizationClient;
  RPCClientConfig QuillServerClient;
  RPCClientConfig ApplicationClient;
  RPCClientConfig Krb5Client;
  RPCClientConfig QuillUserClient;
  std::optional<WebSDKClientConfig> WebSDKConfig;
  static constexpr auto fields =
      record::Fields(record::Field("terminal-grpc", &DependentSeviceConfig::TerminalClient),
                     record::Field("terminal-user-grpc", &DependentSeviceConfig::TerminalUserClient),
                     record::Field("organization-grpc", &DependentSeviceConfig::OrganizationClient),
                     record::Field("usergroup-grpc", &DependentSeviceConfig::UserGroupClient),
                     record::Field("authorization-grpc", &DependentSeviceConfig::AuthorizationClient),
                     record::Field("quillserver-grpc", &DependentSeviceConfig::QuillServerClient),
                     record::Field("application-grpc", &DependentSeviceConfig::ApplicationClient),
                     record::Field("krb5-grpc", &DependentSeviceConfig::Krb5Client),
                     record::Field("quilluser-grpc", &DependentSeviceConfig::QuillUserClient),
                     record::Field("web-sdk", &DependentSeviceConfig::WebSDKConfig));
};

// Because `Server` is inlined, its keys share the top level with the section names. Matching
// ignores case, so a server key named "Cache" or "Lang" would collide with "cache" or "lang"; a
// new key there must differ from the names below by more than case.
struct Config {
  ServerSettings Server;  // at the top level of the file
  DatabaseConfig Database;
  RedisConfig Redis;
  SingleFlightConfig SingleFlight;
  CacheConfig Cache;
  std::string DefaultLanguage;
  CoroutinePoolConfig CoroutineConfig;
  AutomaticRegulateHeartbeat HeartbeatRegulate;
  config::TaskingConfig TaskingConfig;
  config::Application Application;
  config::DependentSeviceConfig DependentSeviceConfig;
  UUIDConfig UUID;

  // A key need not resemble its member: "lang" fills `DefaultLanguage` and "coroutine-pool" fills
  // `CoroutineConfig`, so follow a setting from the file into the code through this table.
  static constexpr auto fields = record::Fields(
      record::Inline(&Config::Server), record::Field("database-config", &Config::Database),
      record::Field("redis-config", &Config::Redis), record::Field("single-flight", &Config::SingleFlight),
      record::Field("cache", &Config::Cache), record::Field("lang", &Config::DefaultLanguage).Default("zh-CN"),
      record::Field("coroutine-pool", &Config::CoroutineConfig),
      record::Field("heartbeat-regulate", &Config::HeartbeatRegulate),
      record::Field("tasking-config", &Config::TaskingConfig), record::Field("application", &Config::Application),
      record::Field("dependent-service", &Config::DependentSeviceConfig), record::Field("uuid", &Config::UUID));

  // The HTTP server's settings; what the file does not carry keeps the server's defaults.
  framework::httpserver::ServerConfig GetServerConfig() const;
  // The returned type is not the section's own, so a key added to `DatabaseConfig` reaches the
  // database component only once this conversion carries it over. The cache and tasking
  // conversions are in the same position.
  framework::database::Config GetDatabaseConfig() const;
  // `RedisConfig` is an alias of the returned type, so section and settings have the same members;
  // this holds for single flight, the coroutine pool and UUID too.
  framework::redis::Config GetRedisConfig() const;
  framework::singleflight::Config GetSingleFlightConfig() const;
  framework::cache::Config GetCacheConfig() const;
  framework::pool::PoolConfig GetCoroutinePoolConfig() const;
  framework::tasking::Config GetTaskingConfig() const;
  framework::idgen::Config GetUUIDConfig() const;
};

// The file's format by its extension, compared without regard to case; none for any other.
std::optional<record::Format> FormatOf(std::string_view path);

// Reads the file at `path` into a fresh record: format by extension, keys matched without regard
// to case at every level, unknown keys ignored, defaults filled, rules checked. Error texts name
// keys and faults, never values.
Result<Config> Load(const std::string& path);
// Takes the format from the caller, as bare text has no extension to judge by. `text` is a view,
// so its storage must last through the call; check the result for an error before taking the
// `Config` out of it.
Result<Config> LoadText(std::string_view text, record::Format format);

}  // namespace velk::config
