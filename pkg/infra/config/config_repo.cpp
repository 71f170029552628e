/*
 * Keeps policy documents in velk_config, one row per policy, with a copy in the cache, and serves
 * them through two templates. A getter hands a Policy and a default to Get, which tries the cache,
 * then the row, then the default. A setter hands the same Policy and the record to Set, which
 * fences the cache key, upserts the row and leaves the refill to a later read. The api-data-init
 * marker shares the table but bypasses the cache. No document is held in the object, so a
 * transaction can work through a separate instance over the same cache.
 */
#include "pkg/infra/config/config_repo.h"

#include <fmt/format.h>

#include <boost/json/value.hpp>
#include <optional>
#include <string>

#include "framework/cache/cache.h"
#include "framework/cache/write_fence.h"
#include "framework/database/ext_context.h"
#include "framework/database/scan.h"
#include "framework/logger/logger.h"
#include "framework/record/log.h"
#include "framework/record/write.h"
#include "pkg/entity/error_code.h"
#include "pkg/infra/config/document.h"

namespace velk::infra {
namespace {

namespace lg = framework::logger;
namespace db = framework::database;
namespace rec = framework::record;

constexpr const char* kReadSql = "SELECT content FROM velk_config WHERE id = ?";
constexpr const char* kCountSql = "SELECT COUNT(1) FROM velk_config WHERE id = ?";
// Takes three values: the id, the content for a new row and the content for an existing one. Set
// passes the same document twice, while SetApiDataInit passes "0" and then "1".
constexpr const char* kUpsertSql =
    "INSERT INTO velk_config (id, content) VALUES (?, ?) ON DUPLICATE KEY UPDATE content = ?";
// A marker row, not a policy: it has no cache key and no entry in kFills.
constexpr const char* kApiDataInitId = "apidatainit";

// Where one policy lives and how its log lines name it.
struct Policy {
  const char* get_op;
  const char* set_op;
  // The id both the read and the upsert use; two policies with the same value would overwrite each
  // other's document.
  const char* row_id;
  // Get fills this key and Set fences it, so both have to work from the same Policy. A new
  // policy's key must also be listed in kFills below, or it is left out of the removal described
  // there.
  const char* cache_key;
  const char* read_failed_name;
  const char* read_succeeded_name;
  // The setter's logger carries the record as "config" and its first line reads "update database..."
  bool config_field;
  // The setter's endpoint stamps the policy's version next, which fails while the cache is out of
  // reach: the setter fails then too, before the row changes.
  bool stamped;
};

// The last two values are config_field and stamped. Here the setter does not attach the record to
// its log lines as a field of its own, and it refuses the write when the cache key cannot be
// fenced.
constexpr Policy kProcess{"GetProcessConfig",
                          "SetProcessConfig",
                          "process",
                          "ProcessMonitorConfig",
                          "sqlOfGetProcessMonitorConfig",
                          "sqlOfGetProcessMonitorConfig",
                          false, true};
constexpr Policy kProcessProtect{"GetProcessProtectConfig",
                                 "SetProcessProtectConfig",
                                 "processprotect",
                                 "ProcessProtectConfig",
                                 "sqlOfGetProcessProtectConfig",
                                 "sqlOfGetProcessProtectConfig",
                                 false, true};
constexpr Policy kAutoVnc{"GetAutoVncConfig",      "SetAutoVncConfig",      "autovnc", "AutoVncConfig",
                          "sqlOfGetAutoVncConfig", "sqlOfGetAutoVncConfig", true, true};
constexpr Policy kNTPServer{"GetNTPServerConfig",      "SetNTPServerConfig",      "ntpserver", "OstrelNtpAddress",
                            "sqlOfGetNTPServerConfig", "sqlOfGetNTPServerConfig", true, true};
constexpr Policy kThreshold{"GetTerminalHardwareThresholdConfig",
                            "SetTerminalHardwareThresholdConfig",
                            "threshold",
                            "OstrelHardwareConfig",
                            "sqlOfGetThresholdConfig",
                            "sqlOfGetThresholdConfig",
                            true, true};
// Not stamped: Set goes on to the row even when the cache key cannot be fenced.
constexpr Policy kAgentJson{"GetAgentJsonConfig",      "SetAgentJsonConfig",      "agentjson", "Agentjson",
                            "sqlOfGetAgentJsonConfig", "sqlOfGetAgentJsonConfig", true, false};
constexpr Policy kVelkType{"GetVelkTypeConfig",      "SetVelkTypeConfig",      "velktype", "VelkType",
                           "sqlOfGetVelkTypeConfig", "sqlOfGetVelkTypeConfig", true, false};
constexpr Policy kUserLoginLimit{"GetUserLoginTerminalLimit",
                                 "SetUserLoginTerminalLimit",
                                 "userloginlimit",
                                 "UserLoginLimit",
                                 "sqlOfGetUserLoginTerminalLimit",
                                 "sqlOfGetUserLoginTerminalLimit",
                                 true, false};
constexpr Policy kFlushInterval{"GetFlushIntervalConfig",
                                "SetFlushIntervalConfig",
                                "flushinterval",
                                "FlushInterval",
                                "sqlOfGetFlushIntervalConfig",
                                "sqlOfGetGetFlushIntervalConfig",
                                true, true};
constexpr Policy kFileMonitor{"GetFileMonitorConfig",   "SetFileMonitorConfig",   "filemonitor", "FileMonitor",
                              "SqlOfFileMonitorConfig", "SqlOfFileMonitorConfig", false, true};
constexpr Policy kFileProtect{"GetFileProtectConfig",   "SetFileProtectConfig",   "fileprotect", "FileProtect",
                              "SqlOfFileProtectConfig", "SqlOfFileProtectConfig", false, true};
// The one policy with both flags off, and the one whose content is a bare number instead of a JSON
// object, since its value is an enum.
constexpr Policy kLocalUserStatus{"GetLocalUserStatusConfig",
                                  "SetLocalUserStatusConfig",
                                  "localuserstatus",
                                  "LocalUserStatus",
                                  "SqlOfLocalUserStatusConfig",
                                  "SqlOfLocalUserStatusConfig",
                                  false, false};

// The policies are filled from their rows: removed after Redis comes back from older data, and read
// again.
const framework::cache::Fills kFills({}, {kProcess.cache_key, kProcessProtect.cache_key, kAutoVnc.cache_key,
                                          kNTPServer.cache_key, kThreshold.cache_key, kAgentJson.cache_key,
                                          kVelkType.cache_key, kUserLoginLimit.cache_key, kFlushInterval.cache_key,
                                          kFileMonitor.cache_key, kFileProtect.cache_key, kLocalUserStatus.cache_key});

// The stored form of a policy: the record's JSON, or a bare number for the local-user switch.
template <class T>
std::string Encode(const T& v) {
  // Decided at compile time, so ToJson is not instantiated for an enum. An enum whose value is 1
  // is stored as the text 1, which document::Decode reads back as a plain value.
  if constexpr (std::is_enum_v<T>) {
    return std::to_string(static_cast<std::underlying_type_t<T>>(v));
  } else {
    return rec::ToJson(v);
  }
}

// The log form of a policy. Records go through ToLogJson, not the ToJson used for storage, so the
// logged text must not be taken for the stored document.
template <class T>
std::string LogText(const T& v) {
  if constexpr (std::is_enum_v<T>) {
    return Encode(v);
  } else {
    return rec::ToLogJson(v);
  }
}

// The three values are given by position, so reordering the members of ThresholdEntry would change
// this default without a compile error.
entity::ThresholdEntry DefaultThresholdEntry() { return entity::ThresholdEntry{50, 70, 90}; }

class ConfigRepo final : public repository::ConfigRepository {
 public:
  ConfigRepo(std::shared_ptr<db::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache,
             bool local_user_status)
      : ext_(std::move(ext)), cache_(std::move(cache)), local_user_status_(local_user_status) {}

  Result<entity::AgentJsonConfig> GetAgentJsonConfig(const Context& ctx) override {
    // The lambda runs only after both cache and table have failed to give a decodable document. It
    // still has to reset the field, because a decode that failed part-way may already have written
    // to the record.
    return Get<entity::AgentJsonConfig>(ctx, kAgentJson, [](auto& c) { c.ConfigJson.clear(); });
  }
  Result<entity::AutoVncConfig> GetAutoVncConfig(const Context& ctx) override {
    return Get<entity::AutoVncConfig>(ctx, kAutoVnc, [](auto& c) { c.AutoVncStatus = entity::AutoVncStatus::Off; });
  }
  Result<entity::FileMonitorConfig> GetFileMonitorConfig(const Context& ctx) override {
    return Get<entity::FileMonitorConfig>(ctx, kFileMonitor, [](auto& c) {
      c.Files.reset();
      c.Version.clear();
    });
  }
  Result<entity::FileProtectConfig> GetFileProtectConfig(const Context& ctx) override {
    return Get<entity::FileProtectConfig>(ctx, kFileProtect, [](auto& c) {
      c.Files.reset();
      c.Version.clear();
    });
  }
  Result<entity::FlushIntervalConfig> GetFlushIntervalConfig(const Context& ctx) override {
    // 30 replaces a missing or undecodable document; a decodable one that lacks the field does not
    // get it.
    return Get<entity::FlushIntervalConfig>(ctx, kFlushInterval, [](auto& c) { c.FlushInterval = 30; });
  }
  Result<entity::VelkTypeConfig> GetVelkTypeConfig(const Context& ctx) override {
    return Get<entity::VelkTypeConfig>(ctx, kVelkType, [](auto& c) { c.VelkType.clear(); });
  }
  Result<entity::UserStatus> GetLocalUserStatusConfig(const Context& ctx) override {
    // A local copy, so the lambda captures one bool and not `this`.
    bool enabled = local_user_status_;
    return Get<entity::UserStatus>(ctx, kLocalUserStatus, [enabled](auto& s) {
      s = enabled ? entity::UserStatus::Enabled : entity::UserStatus::Disabled;
    });
  }
  Result<entity::NTPServerConfig> GetNTPServerConfig(const Context& ctx) override {
    return Get<entity::NTPServerConfig>(ctx, kNTPServer, [](auto& c) { c.Address.clear(); });
  }
  Result<entity::ProcessMonitorConfig> GetProcessConfig(const Context& ctx) override {
    return Get<entity::ProcessMonitorConfig>(ctx, kProcess, [](auto& c) { c.Processes.clear(); });
  }
  Result<entity::ProcessProtectConfig> GetProcessProtectConfig(const Context& ctx) override {
    return Get<entity::ProcessProtectConfig>(ctx, kProcessProtect, [](auto& c) { c.Processes.clear(); });
  }
  Result<entity::TerminalHardwareThresholdConfig> GetTerminalHardwareThresholdConfig(const Context& ctx) override {
    return Get<entity::TerminalHardwareThresholdConfig>(ctx, kThreshold, [](auto& c) {
      c.CPU = DefaultThresholdEntry();
      c.Memory = DefaultThresholdEntry();
      c.Disk = DefaultThresholdEntry();
      c.Times = 3;
    });
  }
  Result<entity::UserLoginTerminalLimitConfig> GetUserLoginTerminalLimit(const Context& ctx) override {
    // The limit falls back to 5, but that 5 is not saved: the next call looks in the cache and the
    // table again.
    return Get<entity::UserLoginTerminalLimitConfig>(ctx, kUserLoginLimit, [](auto& c) { c.LoginCount = 5; });
  }

  // Like the setters after it, this only picks the Policy; fencing, writing and logging are in
  // Set. Success means the statement ran, not that the cache already holds the new document.
  Status SetAgentJsonConfig(const Context& ctx, const entity::AgentJsonConfig& cfg) override {
    return Set(ctx, kAgentJson, cfg);
  }
  Status SetAutoVncConfig(const Context& ctx, const entity::AutoVncConfig& cfg) override {
    return Set(ctx, kAutoVnc, cfg);
  }
  Status SetFileMonitorConfig(const Context& ctx, const entity::FileMonitorConfig& cfg) override {
    return Set(ctx, kFileMonitor, cfg);
  }
  Status SetFileProtectConfig(const Context& ctx, const entity::FileProtectConfig& cfg) override {
    return Set(ctx, kFileProtect, cfg);
  }
  Status SetFlushIntervalConfig(const Context& ctx, const entity::FlushIntervalConfig& cfg) override {
    return Set(ctx, kFlushInterval, cfg);
  }
  Status SetVelkTypeConfig(const Context& ctx, const entity::VelkTypeConfig& cfg) override {
    return Set(ctx, kVelkType, cfg);
  }
  Status SetLocalUserStatusConfig(const Context& ctx, entity::UserStatus status) override {
    return Set(ctx, kLocalUserStatus, status);
  }
  Status SetNTPServerConfig(const Context& ctx, const entity::NTPServerConfig& cfg) override {
    return Set(ctx, kNTPServer, cfg);
  }
  Status SetProcessConfig(const Context& ctx, const entity::ProcessMonitorConfig& cfg) override {
    return Set(ctx, kProcess, cfg);
  }
  Status SetProcessProtectConfig(const Context& ctx, const entity::ProcessProtectConfig& cfg) override {
    return Set(ctx, kProcessProtect, cfg);
  }
  Status SetTerminalHardwareThresholdConfig(const Context& ctx,
                                            const entity::TerminalHardwareThresholdConfig& cfg) override {
    return Set(ctx, kThreshold, cfg);
  }
  Status SetUserLoginTerminalLimit(const Context& ctx, const entity::UserLoginTerminalLimitConfig& cfg) override {
    return Set(ctx, kUserLoginLimit, cfg);
  }

  // True only when exactly one row has the marker's id; its content is not looked at, so it does
  // not matter how often SetApiDataInit ran. Unlike the policy getters, this returns a database
  // failure to the caller instead of falling back to a default.
  Result<bool> GetApiDataInit(const Context& ctx) override {
    auto log = Method("GetApiDataInit");
    log.Log(ctx, lg::Level::Debug, fmt::format("get init config from db...,id:{}", kApiDataInitId));
    std::optional<int64_t> count;
    auto st = ext_->QueryRowxContext(ctx, kCountSql, {kApiDataInitId}).Scan({&count});
    if (!st) {
      log.Log(ctx, lg::Level::Error, "execute sql get initdata config failed,err:" + st.error().Text(), {lg::Caller()});
      return Fail(st.error());
    }
    log.Log(ctx, lg::Level::Debug, "execute sql get initdata config succeed");
    return count.value_or(0) == 1;
  }

  // Can be repeated: the first call inserts "0", a later one updates it to "1", and the row count
  // stays at 1 either way. No cache key is fenced, because GetApiDataInit reads the table
  // directly.
  Status SetApiDataInit(const Context& ctx) override {
    auto log = Method("SetApiDataInit");
    log.Log(ctx, lg::Level::Debug,
            fmt::format("[configRepository] [SetApiDataInit] update database with id:{}", kApiDataInitId));
    // The first call creates the row; only its presence is ever read.
    auto res = ext_->ExecContext(ctx, kUpsertSql, {kApiDataInitId, "0", "1"});
    if (!res) {
      log.Log(ctx, lg::Level::Error, "execute sql SetApiDataInit failed,err:" + res.error().Text(), {lg::Caller()});
      return Fail(WriteFailed("SetApiDataInit", res.error()));
    }
    log.Log(ctx, lg::Level::Debug, "execute sql SetApiDataInit succeed");
    return {};
  }

  // Returns a second repository that gives `tx` to its statements and fences and shares the cache
  // and the local-user default. This object stays on its own context, so calls meant for the
  // transaction must go through the result.
  std::shared_ptr<repository::ConfigRepository> UseTransaction(std::shared_ptr<db::ExtContext> tx) override {
    return std::make_shared<ConfigRepo>(std::move(tx), cache_, local_user_status_);
  }

 private:
  static lg::Logger Method(const char* op) { return lg::Default().With({lg::String("method", op)}); }

  // The database error first, then 300001; both stay searchable in the chain.
  static Error WriteFailed(const char* op, const Error& cause) {
    // With cause text X and op SetProcessConfig the message reads "(X)execute sql SetProcessConfig
    // failed: " followed by the code's text.
    const auto code = entity::ServerInternalDatabaseOperatorFailed;
    return Error::WithCauses(fmt::format("({})execute sql {} failed: {}", cause.Text(), op, code.Text()),
                             {cause, code.Err()});
  }

  // Cache, then table, then the built-in default: a read never fails. The decoding steps and the
  // default work on one record, so the default only sets the fields it names.
  template <class T, class Default>
  Result<T> Get(const Context& ctx, const Policy& p, Default&& set_default) {
    auto log = Method(p.get_op);
    // Value-initialised, so fields the document lacks have a defined value. A stored `{}`
    // therefore succeeds with these initial values, and set_default is not called for it.
    T out{};
    log.Log(ctx, lg::Level::Debug,
            fmt::format("[configRepository] [{}] get config from cache...,key:{}", p.get_op, p.cache_key));
    if (auto cached = cache_->Get(ctx, p.cache_key); cached) {
      // The fill below caches a document as a JSON string holding its raw text, so a value of
      // another kind is logged and passed over.
      if (const auto* text = cached->if_string()) {
        log.Log(ctx, lg::Level::Debug, fmt::format("cache hit, just use cache value...value:{}", text->c_str()));
        auto decoded = document::Decode(std::string_view(*text), out);
        if (decoded) return out;
        log.Log(ctx, lg::Level::Error, "unmarshal cached config failed,err:" + decoded.error().Text(), {lg::Caller()});
      } else {
        log.Log(ctx, lg::Level::Error, "cached config is not a text", {lg::Caller()});
      }
    }
    log.Log(ctx, lg::Level::Debug, fmt::format("cache miss, get config from db...,id:{}", p.row_id));
    // Taken before the read: a write that lands after it keeps this read out of the cache.
    auto ticket = cache_->Ticket(ctx, p.cache_key);
    // Optional, so a NULL content can be told from a text; it becomes an empty text below and goes
    // through the decoder like any other.
    std::optional<std::string> content;
    auto st = ext_->QueryRowxContext(ctx, kReadSql, {p.row_id}).Scan({&content});
    if (!st) {
      log.Log(ctx, lg::Level::Error,
              fmt::format("execute sql query {} by Id failed,err:{}", p.read_failed_name, st.error().Text()),
              {lg::Caller()});
    } else {
      std::string text = content.value_or("");
      log.Log(ctx, lg::Level::Debug,
              fmt::format("execute sql query {} by Id succeed,content:{}", p.read_succeeded_name, text));
      // Decoding comes before the fill, so a document that cannot be read does not get into the
      // cache from here.
      auto decoded = document::Decode(text, out);
      if (decoded) {
        log.Log(ctx, lg::Level::Debug, "update config to cache...");
        // The text is cached as it stands in the row, not re-encoded from `out`, so members the
        // record does not declare stay in the cached copy. A failed fill is only logged, since the
        // caller's answer is already complete.
        if (auto w = cache_->Fill(ctx, p.cache_key, ticket, boost::json::value(boost::json::string(text))); !w) {
          log.Log(ctx, lg::Level::Error, "update cache failed...,err:" + w.error().Text(), {lg::Caller()});
        }
        return out;
      }
      log.Log(ctx, lg::Level::Error, "unmarshal stored config failed,err:" + decoded.error().Text(), {lg::Caller()});
    }
    log.Log(ctx, lg::Level::Debug, "readDB still failed, use default value...");
    // The default goes to neither cache nor table, so the stored document is picked up as soon as
    // it can be read again.
    set_default(out);
    return out;
  }

  // The cache key is fenced before the table changes and released once the change is final, so the
  // next read loads the new document from the table and no read that saw the former row can put it
  // back. When Redis cannot be reached the write goes on and the invalidation is owed, except for
  // a stamped policy, which is left alone then.
  template <class T>
  Status Set(const Context& ctx, const Policy& p, const T& cfg) {
    auto log = Method(p.set_op);
    // Must come before the first Log, so that all the lines of this call carry the record.
    if (p.config_field) log = log.With({lg::Raw("config", LogText(cfg))});
    log.Log(ctx, lg::Level::Debug,
            fmt::format("[configRepository] [{}] {}, config:{}", p.set_op,
                        p.config_field ? "update database..." : "update database", LogText(cfg)));
    std::string doc = Encode(cfg);
    // Optional because the two branches make the fence in different ways, yet it has to outlive
    // both: it must still be held while ExecContext runs.
    std::optional<framework::cache::WriteFence> fence;
    if (p.stamped) {
      // Nothing has been written at this point, so returning the failure leaves the row as it was.
      auto taken = framework::cache::WriteFence::Take(ctx, cache_, ext_, {p.cache_key});
      if (!taken) {
        log.Log(ctx, lg::Level::Error, "update cache failed...,err:" + taken.error().Text(), {lg::Caller()});
        return Fail(CacheFenceFailed(p.set_op, taken.error()));
      }
      fence.emplace(std::move(*taken));
    } else {
      fence.emplace(framework::cache::WriteFence::TakeOrOwe(ctx, cache_, ext_, {p.cache_key}));
      // Here a failure is only logged, and the row is still written.
      if (fence->Failure())
        log.Log(ctx, lg::Level::Error, "update cache failed...,err:" + fence->Failure().Text(), {lg::Caller()});
    }
    auto res = ext_->ExecContext(ctx, kUpsertSql, {p.row_id, doc, doc});
    if (!res) {
      log.Log(ctx, lg::Level::Error, fmt::format("execute sql {} failed,err:{}", p.set_op, res.error().Text()),
              {lg::Caller()});
      return Fail(WriteFailed(p.set_op, res.error()));
    }
    // Not an error for the caller: saving the same document a second time ends in success.
    if (auto st = db::VerifySqlExecuteResultAffected(*res); !st) {
      // MySQL counts no affected row when the stored document is already the same.
      log.Log(ctx, lg::Level::Error,
              fmt::format("execute sql {} succeed but no rows affected,err:{}", p.set_op, st.error().Text()),
              {lg::Caller()});
    }
    log.Log(ctx, lg::Level::Debug, fmt::format("execute sql {} succeed", p.set_op));
    log.Log(ctx, lg::Level::Debug,
            fmt::format("[configRepository] [{}] update cache..., config:{}", p.set_op, LogText(cfg)));
    return {};
  }

  // Has the same shape as WriteFailed but carries ServerInternalError, so a caller can tell a
  // refused fence, with the row unchanged, from a failed statement.
  static Error CacheFenceFailed(const char* op, const Error& cause) {
    const auto code = entity::ServerInternalError;
    return Error::WithCauses(fmt::format("({})invalidate cache before {} failed: {}", cause.Text(), op, code.Text()),
                             {cause, code.Err()});
  }

  // Runs the statements: the context given to NewConfigRepo, or the transaction in an object made
  // by UseTransaction.
  std::shared_ptr<db::ExtContext> ext_;
  std::shared_ptr<framework::cache::Cache> cache_;
  // The fallback for GetLocalUserStatusConfig alone. It is copied at construction, so a later
  // change of the configuration does not reach an existing object.
  bool local_user_status_;
};

}  // namespace

std::shared_ptr<repository::ConfigRepository> NewConfigRepo(std::shared_ptr<framework::database::ExtContext> ext,
                                                            std::shared_ptr<framework::cache::Cache> cache,
                                                            bool local_user_status) {
  return std::make_shared<ConfigRepo>(std::move(ext), std::move(cache), local_user_status);
}

}  // namespace velk::infra
