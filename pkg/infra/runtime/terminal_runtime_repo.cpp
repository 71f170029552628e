/*
 * Stores and reads terminal data in two places. Runtime samples and hardware records live in the
 * cache as JSON, while alarms, heartbeats, online samples and login records go to SQL tables
 * through ext_. Small record structs tie table columns to fields, and rows are copied into
 * entities before they are returned. The two login lookups try the cache first, then read the
 * table and cache the answer. Adding a runtime sample reads, changes and rewrites a whole cached
 * list, so the key's mutex has to be held from the read to the write.
 */
#include "pkg/infra/runtime/terminal_runtime_repo.h"

#include <array>
#include <boost/json/value.hpp>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/cache/cache.h"
#include "framework/database/ext_context.h"
#include "framework/database/scan.h"
#include "framework/logger/logger.h"
#include "framework/record/bind.h"
#include "framework/record/tree.h"
#include "framework/record/write.h"
#include "pkg/entity/error_code.h"
#include "pkg/infra/sqlbuilder/sqlbuilder.h"

namespace velk::infra {
namespace {

namespace lg = framework::logger;
namespace db = framework::database;
namespace sb = sqlbuilder;
namespace rec = framework::record;

// The first four prefixes below are completed by an id: a terminal id for the runtime and meta
// keys, serial number plus user name for the login key. The user key takes the user name alone.
// Writers and readers build the key separately, so a changed prefix must change for both, and
// entries already stored under the old one are no longer found.
constexpr std::string_view kHardwareRuntimeKey = "HARDWARE:RT:";
constexpr std::string_view kSoftwareRuntimeKey = "SOFTWARE:RT:";
constexpr std::string_view kHardwareMetaKey = "HARDWARE:META:";
constexpr std::string_view kLoginKey = "TERMINAL:LOGIN:";
constexpr std::string_view kUserKey = "TERMINAL:USER:";
// Applies to the two login lookups only. Runtime lists and hardware records are set without a
// validity option.
constexpr auto kLoginValidity = std::chrono::hours(1);
// The login entries are filled from the table's rows: removed after Redis comes back from older
// data, and read again. The runtime samples and the hardware records live only in the cache: never.
const framework::cache::Fills kFills({kLoginKey, kUserKey});

// ---- persistence records ---------------------------------------------------------------------

struct terminalAlarm {
  // CreateAlarm fills this struct by position. The first seven fields are all strings, so swapping
  // two of them still compiles but stores values in the wrong columns.
  std::string Id, TerminalId, DevSn, Hostname, OrganizationId, Ip, UserName;
  int32_t AlarmLevel = 0;
  int32_t AlarmType = 0;
  std::string AlarmAction;
  db::Time CreateAt;
  static constexpr std::string_view TableName() { return "terminal_alarm"; }
  using S = terminalAlarm;
  // Pairs each column name with the field that holds it. The builder uses the list for inserts,
  // selects and scans, so a new column needs both a field and an entry here.
  static constexpr auto sql_columns = sb::Columns(
      sb::Column("id", &S::Id), sb::Column("terminal_id", &S::TerminalId), sb::Column("devsn", &S::DevSn),
      sb::Column("hostname", &S::Hostname), sb::Column("organization_id", &S::OrganizationId), sb::Column("ip", &S::Ip),
      sb::Column("user_account", &S::UserName), sb::Column("alarm_level", &S::AlarmLevel).AllowZero(),
      sb::Column("alarm_type", &S::AlarmType).AllowZero(), sb::Column("alarm_action", &S::AlarmAction),
      sb::Column("create_at", &S::CreateAt));
};

// The latest heartbeat per terminal and serial number, in contrast to terminalHeartbeatSerial,
// which gathers a row for every timed point.
struct terminalHeartbeatSingle {
  std::string TerminalId, DevSn;
  uint64_t HeartbeatAt = 0;
  static constexpr std::string_view TableName() { return "terminal_heartbeat_single"; }
  using S = terminalHeartbeatSingle;
  static constexpr auto sql_columns =
      sb::Columns(sb::Column("terminal_id", &S::TerminalId), sb::Column("devsn", &S::DevSn),
                  sb::Column("heartbeat_at", &S::HeartbeatAt));
};

// A timed online point; the terminal id is kept so that a terminal's points can be counted.
struct terminalHeartbeatSerial {
  std::string Id, DevSn;
  // Holds the CreateTime of the online status entity; it is also the column that the time filter
  // of CountTerminalHeartbeatByFilter compares.
  uint64_t HeartbeatAt = 0;
  std::string TerminalId;
  static constexpr std::string_view TableName() { return "terminal_heartbeat_serial"; }
  using S = terminalHeartbeatSerial;
  static constexpr auto sql_columns =
      sb::Columns(sb::Column("id", &S::Id), sb::Column("devsn", &S::DevSn), sb::Column("heartbeat_at", &S::HeartbeatAt),
                  sb::Column("terminal_id", &S::TerminalId));
};

// One sample of how many terminals there were and how many were online. Either count may really be
// 0, and both columns are marked AllowZero.
struct terminalOnlineSampling {
  std::string Id;
  uint64_t Total = 0, Online = 0, CreateAt = 0;
  static constexpr std::string_view TableName() { return "terminal_online_sampling"; }
  using S = terminalOnlineSampling;
  static constexpr auto sql_columns =
      sb::Columns(sb::Column("id", &S::Id), sb::Column("total", &S::Total).AllowZero(),
                  sb::Column("online", &S::Online).AllowZero(), sb::Column("create_at", &S::CreateAt));
};

// One login of a user on a terminal. LoginTime is a number here, while terminalLoginLogout keeps
// its time as text.
struct userLoginTerminal {
  std::string Id, Username, DevSn;
  int64_t LoginTime = 0;
  static constexpr std::string_view TableName() { return "user_login_terminal"; }
  using S = userLoginTerminal;
  static constexpr auto sql_columns =
      sb::Columns(sb::Column("id", &S::Id), sb::Column("username", &S::Username), sb::Column("devsn", &S::DevSn),
                  sb::Column("login_time", &S::LoginTime));
};

// Only read through this struct: CreateTerminalLoginLogoutRecord writes the same seven columns
// with its own INSERT, so a column change has to be made in both places.
struct terminalLoginLogout {
  std::string Id, Username, Devsn, Time, Action, Hostname, Ip;
  static constexpr std::string_view TableName() { return "terminal_login_logout"; }
  using S = terminalLoginLogout;
  static constexpr auto sql_columns =
      sb::Columns(sb::Column("id", &S::Id), sb::Column("username", &S::Username), sb::Column("devsn", &S::Devsn),
                  sb::Column("time", &S::Time), sb::Column("action", &S::Action), sb::Column("hostname", &S::Hostname),
                  sb::Column("ip", &S::Ip));
};

// ---- helpers ---------------------------------------------------------------------------------

// Code 300001 wrapping the driver's error ("%w: %w").
Error DatabaseFailed(const Error& cause) {
  // Both errors are kept as causes besides being joined in the text, so that the code and the
  // driver's error both stay reachable from the result.
  const Error code = entity::ServerInternalDatabaseOperatorFailed.Err();
  return Error::WithCauses(code.Text() + ": " + cause.Text(), {code, cause});
}

lg::Logger Log(const char* method) { return lg::Default().With({lg::String("method", method)}); }

// Logs the error and hands the same error back, which lets a call site log and return in one
// expression, as in Fail(Failed(...)).
Error Failed(const Context& ctx, const lg::Logger& log, std::string_view text, Error err) {
  log.Log(ctx, lg::Level::Error, text, {lg::Err(err), lg::Caller()});
  return err;
}

// Re-decodes a cached value: a JSON text is parsed, anything else is written as JSON and parsed
// again, so that the cache's numbers (all doubles) become integers where they are whole.
Result<boost::json::value> Untext(const boost::json::value& v) {
  std::string text;
  if (v.is_string())
    text.assign(v.as_string().data(), v.as_string().size());
  else
    rec::AppendJsonValue(text, v);
  return rec::ParseJson(text);
}

// Decodes one cached value into out. A null value counts as success and leaves out as the caller
// made it, so a caller that passes a fresh object gets its defaults.
template <class T>
Status Trans(const boost::json::value& v, T& out) {
  if (v.is_null()) return {};
  auto tree = Untext(v);
  if (!tree) return Fail(tree.error());
  if (auto r = rec::BindInto(*tree, out); !r) return Fail(Error::New(r.error().Text()));
  return {};
}

// A list keeps every element that decodes; the first fault is reported.
template <class T>
Status Trans(const boost::json::value& v, std::vector<T>& out) {
  // Null is an empty list, not a fault. Decoded elements are added to what out already holds;
  // Samples depends on that to join the lists of several terminals.
  if (v.is_null()) return {};
  auto tree = Untext(v);
  if (!tree) return Fail(tree.error());
  const auto* arr = tree->if_array();
  if (arr == nullptr) return Fail("json: cannot unmarshal into a list");
  Error first;
  for (const auto& item : *arr) {
    // A new object for each element, so one that fails halfway through binding never reaches out
    // and leaves nothing behind for the next.
    T t{};
    if (auto r = rec::BindInto(item, t); !r) {
      // Of three elements with a bad second one, the first and third are kept and the second's
      // error is returned. A failed status therefore does not mean that out is empty.
      if (!first) first = Error::New(r.error().Text());
      continue;
    }
    out.push_back(std::move(t));
  }
  if (first) return Fail(first);
  return {};
}

// Goes through JSON text, so the cache receives a plain JSON value with the same field names that
// Trans binds when it is read back.
template <class T>
Result<boost::json::value> Encode(const T& v) {
  return rec::ParseJson(rec::ToJson(v));
}

// Appends to one cache list serialise on the key, so overlapping reports of a terminal lose
// nothing. Shared by every repository object of the process.
std::mutex& KeyMutex(const std::string& key) {
  static std::array<std::mutex, 64> stripes;
  // The same key always picks the same mutex, but different keys may share one of the 64. Code
  // that holds one of these must not lock a second key: if both fall on the same stripe, the
  // thread would wait for itself.
  return stripes[std::hash<std::string>{}(key) % stripes.size()];
}

// Writes the ids for log text, separated by spaces: "a" and "b" become "[a b]", and an empty list
// becomes "[]".
std::string JoinText(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += ' ';
    out += v[i];
  }
  return out + "]";
}

// Turns a table row into the entity that QueryAlarmByFilter returns. The row's id and terminal id
// are not carried over, so those entity fields keep their defaults. Level and type are cast from
// the stored numbers without a range check.
entity::TerminalAlarm ToEntity(const terminalAlarm& a) {
  entity::TerminalAlarm out;
  out.DevSn = a.DevSn;
  out.Hostname = a.Hostname;
  out.OrganizationId = a.OrganizationId;
  out.IP = a.Ip;
  out.UserName = a.UserName;
  out.AlarmLevel = static_cast<entity::AlarmLevel>(a.AlarmLevel);
  out.AlarmType = static_cast<entity::AlarmType>(a.AlarmType);
  out.Action = a.AlarmAction;
  out.CreateAt = a.CreateAt;
  return out;
}

// A null filter means different things in the two halves. The cache queries answer it with no
// samples, since they need terminal ids to build keys. The SQL queries take it as no condition and
// cover the whole table. A list query that finds no rows returns an empty list, not an error.
class TerminalRuntimeRepo final : public TerminalRuntimeRepository {
 public:
  TerminalRuntimeRepo(std::shared_ptr<db::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache)
      : ext_(std::move(ext)), cache_(std::move(cache)) {}

  // ---- cache ----

  Status UpdateTerminalHardwareRuntime(const Context& ctx, const entity::TerminalHardwareRuntime& s) override {
    // The sample joins the end of the terminal's list; the read, the trimming and the write are
    // all done by Append.
    return Append(ctx, Log("UpdateTerminalHardwareRuntime"), std::string(kHardwareRuntimeKey) + s.TerminalId, s);
  }

  Status UpdateTerminalSoftwareRuntime(const Context& ctx, const entity::TerminalSoftwareRuntime& s) override {
    return Append(ctx, Log("UpdateTerminalSoftwareRuntime"), std::string(kSoftwareRuntimeKey) + s.TerminalId, s);
  }

  // Keeps one record per terminal: a new one replaces the old as a whole, without merging fields.
  // No lock is needed because nothing is read first.
  Status UpdateTerminalHardwareMeta(const Context& ctx, const entity::TerminalHardwareMeta& meta) override {
    auto log = Log("UpdateTerminalHardwareMeta");
    log.Log(ctx, lg::Level::Debug, "update terminal hardware meta", {lg::String("meta", rec::ToJson(meta))});
    auto v = Encode(meta);
    if (!v) return Fail(v.error());
    return cache_->Set(ctx, std::string(kHardwareMetaKey) + meta.TerminalId, *v);
  }

  Result<entity::TerminalHardwareMeta> GetTerminalHardwareMetaById(const Context& ctx,
                                                                   const std::string& terminal_id) override {
    auto log = Log("GetTerminalHardwareMetaById");
    auto v = cache_->Get(ctx, std::string(kHardwareMetaKey) + terminal_id);
    // An absent record is an error here, unlike an absent runtime list, which Samples passes over.
    // The cache's own error is returned unchanged, so the caller can still tell a missing entry
    // from a failed read.
    if (!v) return Fail(Failed(ctx, log, "get terminal hardware meta failed", v.error()));
    entity::TerminalHardwareMeta meta;
    if (auto st = Trans(*v, meta); !st) return Fail(st.error());
    return meta;
  }

  Result<int64_t> CountTerminalHardwareRuntimeByFilter(const Context& ctx,
                                                       const entity::TerminalHardwareRuntimeFilter* f) override {
    // Counting loads, decodes and filters the same samples as the query does, so it costs as much
    // and follows the same rules for missing lists and undecodable elements.
    auto samples = HardwareSamples(ctx, f);
    if (!samples) return Fail(samples.error());
    auto n = static_cast<int64_t>(samples->size());
    Log("CountTerminalHardwareRuntimeByFilter")
        .Log(ctx, lg::Level::Debug,
             "query terminal hardware runtime filter: " + HardwareFilterText(f) + ", length:" + std::to_string(n));
    return n;
  }

  // Paging is not applied: the result holds all samples that pass the filter, and its length
  // equals the count from CountTerminalHardwareRuntimeByFilter when the lists have not changed in
  // between.
  Result<std::vector<entity::TerminalHardwareRuntime>> QueryTerminalHardwareRuntimeByFilter(
      const Context& ctx, const entity::TerminalHardwareRuntimeFilter* f, const entity::Paging*) override {
    auto out = HardwareSamples(ctx, f);
    if (!out) return Fail(out.error());
    Log("QueryTerminalHardwareRuntimeByFilter")
        .Log(ctx, lg::Level::Debug,
             "query terminal hardware runtime filter: " + HardwareFilterText(f) +
                 ", length:" + std::to_string(out->size()));
    return out;
  }

  Result<int64_t> CountTerminalSoftwareRuntimeByFilter(const Context& ctx,
                                                       const entity::TerminalSoftwareRuntitmeFilter* f) override {
    // Passing false keeps decode faults out of the log; the query below passes true. The number is
    // the same either way, because undecodable elements are left out in both cases.
    auto samples = SoftwareSamples(ctx, f, false);
    if (!samples) return Fail(samples.error());
    auto n = static_cast<int64_t>(samples->size());
    Log("CountTerminalSoftwareRuntimeByFilter")
        .Log(ctx, lg::Level::Debug,
             "query terminal software runtime filter: " + (f ? JoinText(f->TerminalId) : "<nil>") +
                 ", length:" + std::to_string(n));
    return n;
  }

  Result<std::vector<entity::TerminalSoftwareRuntime>> QueryTerminalSoftwareRuntimeByFilter(
      const Context& ctx, const entity::TerminalSoftwareRuntitmeFilter* f, const entity::Paging* paging) override {
    auto samples = SoftwareSamples(ctx, f, true);
    if (!samples) return Fail(samples.error());
    auto& all = *samples;
    std::vector<entity::TerminalSoftwareRuntime> out;
    // Without paging the whole list is moved out. With an offset beyond the last sample neither
    // branch runs and the page is empty.
    if (paging == nullptr) {
      out = std::move(all);
    } else if (paging->Offset <= all.size()) {
      // Offset is at most the sample count here, so the room left never underflows; comparing the
      // limit with it (rather than adding) keeps a huge limit from wrapping to an empty page.
      const uint64_t room = all.size() - paging->Offset;
      // With 10 samples, offset 8 and limit 5, room is 2 and end is 10, so samples 8 and 9 are
      // returned. An offset of exactly 10 gives room 0 and an empty page.
      const uint64_t end = paging->Offset + std::min<uint64_t>(room, paging->Limit);
      for (uint64_t i = paging->Offset; i < end; ++i) out.push_back(std::move(all[i]));
    }
    Log("QueryTerminalSoftwareRuntimeByFilter")
        .Log(ctx, lg::Level::Debug,
             "query terminal software runtime filter: " + (f ? JoinText(f->TerminalId) : "<nil>") +
                 ", length:" + std::to_string(out.size()));
    return out;
  }

  // ---- alarms ----

  Status CreateAlarm(const Context& ctx, const entity::TerminalAlarm& a) override {
    auto log = Log("CreateAlarm");
    log.Log(ctx, lg::Level::Debug, "create alarm", {lg::String("id", a.Id), lg::String("devsn", a.DevSn)});
    // The values follow the declaration order of terminalAlarm. Level and type are stored as the
    // enum's numbers, which ToEntity casts back, so renumbering the enum would change the meaning
    // of stored rows.
    terminalAlarm r{a.Id,
                    a.TerminalId,
                    a.DevSn,
                    a.Hostname,
                    a.OrganizationId,
                    a.IP,
                    a.UserName,
                    static_cast<int32_t>(a.AlarmLevel),
                    static_cast<int32_t>(a.AlarmType),
                    a.Action,
                    a.CreateAt};
    return Insert(ctx, log, r, "create alarm failed");
  }

  // Writes the alarms with one multi-row INSERT instead of one statement per alarm.
  Status BatchCreateAlarm(const Context& ctx, const std::vector<entity::TerminalAlarm>& alarms) override {
    auto log = Log("BatchCreateAlarm");
    log.Log(ctx, lg::Level::Debug, "batch create alarms", {lg::Raw("alarms", rec::ToJson(alarms))});
    std::string sql =
        "INSERT INTO terminal_alarm(devsn, hostname, organization_id, ip, user_account, alarm_level, alarm_type, "
        "alarm_action, create_at) VALUES";
    db::Args args;
    // Nine values per alarm, matching the nine columns named above and the nine marks in each
    // group. Three alarms give three groups and 27 arguments.
    args.reserve(alarms.size() * 9);
    for (size_t i = 0; i < alarms.size(); ++i) {
      const auto& a = alarms[i];
      sql += i == 0 ? "(?, ?, ?, ?, ?, ?, ?, ?, ?)" : ",(?, ?, ?, ?, ?, ?, ?, ?, ?)";
      // The arguments must be added in the order of the column list, because the marks are filled
      // by position.
      args.emplace_back(a.DevSn);
      args.emplace_back(a.Hostname);
      args.emplace_back(a.OrganizationId);
      args.emplace_back(a.IP);
      args.emplace_back(a.UserName);
      args.emplace_back(static_cast<int64_t>(a.AlarmLevel));
      args.emplace_back(static_cast<int64_t>(a.AlarmType));
      args.emplace_back(a.Action);
      args.emplace_back(a.CreateAt);
    }
    log.Log(ctx, lg::Level::Debug, sql);
    auto res = ext_->ExecContext(ctx, sql, std::move(args));
    // The driver's error is returned as it is here, without the database code that CreateAlarm
    // puts around it.
    if (!res) return Fail(Failed(ctx, log, "batch create alarms error:", res.error()));
    // A shortfall, or a row count that cannot be read, is logged with the alarms but does not fail
    // the call: the statement itself has succeeded by then.
    if (auto n = res->RowsAffected(); !n || *n < static_cast<int64_t>(alarms.size()))
      log.Log(ctx, lg::Level::Error, "batch create alarms stored fewer rows than alarms",
              {lg::Raw("alarms", rec::ToJson(alarms))});
    return {};
  }

  Result<int64_t> CountAlarmByFilter(const Context& ctx, const entity::TerminalAlarmFilter* f) override {
    auto log = Log("CountAlarmByFilter");
    // A null paging leaves out order and limit, so the count covers all alarms that match and not
    // just one page.
    auto n = AlarmCondition(sb::Exec(ctx, *ext_, log), f, nullptr).Count(terminalAlarm{});
    if (!n) return Fail(Failed(ctx, log, "count alarm failed", DatabaseFailed(n.error())));
    return *n;
  }

  Result<std::vector<entity::TerminalAlarm>> QueryAlarmByFilter(const Context& ctx,
                                                                const entity::TerminalAlarmFilter* f,
                                                                const entity::Paging* paging) override {
    auto log = Log("QueryAlarmByFilter");
    auto rows = AlarmCondition(sb::Exec(ctx, *ext_, log), f, paging).Find(terminalAlarm{});
    if (!rows) {
      // The no-row error means that nothing matched, so it becomes an empty list; other errors are
      // logged and wrapped.
      if (db::IsNotExistsRowError(rows.error())) return std::vector<entity::TerminalAlarm>{};
      return Fail(Failed(ctx, log, "query alarm failed", DatabaseFailed(rows.error())));
    }
    std::vector<entity::TerminalAlarm> out;
    while (rows->Next()) {
      terminalAlarm r;
      if (auto st = sb::StructScan(*rows, r); !st)
        return Fail(
            Failed(ctx, log, "scan alarm failed", Error::Wrap("scan rows to *infra.terminalAlarm failed", st.error())));
      out.push_back(ToEntity(r));
    }
    // Next returns false both at the end of the rows and when reading breaks off. Without this
    // check a list cut short by a lost connection would pass for the full answer. The other row
    // loops end the same way for the same reason.
    if (Error e = rows->Err())
      return Fail(Failed(ctx, log, "scan alarm failed", Error::Wrap("scan rows to *infra.terminalAlarm failed", e)));
    return out;
  }

  // ---- heartbeats ----

  // One statement on the unique (terminal_id, devsn) key: two first heartbeats of a terminal
  // never make two rows. A heartbeat without a serial number refreshes every row of the terminal,
  // or makes the terminal's row without one when it has none.
  Status UpdateTerminalHeartbeat(const Context& ctx, const entity::TerminalHeartBeat& hb) override {
    auto log = Log("UpdateTerminalHeartbeat");
    log.Log(ctx, lg::Level::Debug, "update terminal heartbeat",
            {lg::String("terminal_id", hb.TerminalId), lg::String("devsn", hb.DevSn),
             lg::Uint("heartbeat_at", hb.HeartbeatTime)});
    if (hb.DevSn.empty()) {
      // Sets the stamp on all rows of the terminal whatever their serial number, so a terminal
      // with two serial numbers has both refreshed.
      auto res = ext_->ExecContext(ctx, "UPDATE terminal_heartbeat_single SET heartbeat_at = ? WHERE terminal_id = ?;",
                                   {hb.HeartbeatTime, hb.TerminalId});
      if (!res) return Fail(Failed(ctx, log, "update terminal heartbeat failed", DatabaseFailed(res.error())));
      // Only a positive count ends the work here. Zero, or a count that cannot be read, goes on to
      // the insert, which adds nothing if the terminal already has a row.
      if (auto n = res->RowsAffected(); n && *n > 0) return {};
      log.Log(ctx, lg::Level::Debug, "update terminal heartbeat succeed, but no rows affected");
      // The driver counts changed rows, not matched ones: an unchanged stamp changes none. So the
      // row is added only when the terminal has none at all.
      auto ins = ext_->ExecContext(ctx,
                                   "INSERT INTO terminal_heartbeat_single (terminal_id, devsn, heartbeat_at)"
                                   " SELECT ?, '', ? FROM DUAL WHERE NOT EXISTS"
                                   " (SELECT 1 FROM terminal_heartbeat_single WHERE terminal_id = ?)"
                                   " ON DUPLICATE KEY UPDATE heartbeat_at = VALUES(heartbeat_at);",
                                   {hb.TerminalId, hb.HeartbeatTime, hb.TerminalId});
      // Should two such heartbeats of a new terminal both pass the NOT EXISTS test, the unique key
      // stops the second row and the statement updates the stamp instead.
      if (!ins) return Fail(Failed(ctx, log, "update terminal heartbeat failed", DatabaseFailed(ins.error())));
      return {};
    }
    // The insert and the update are one statement, so there is no gap between a lookup and a write
    // for another heartbeat to slip into. The stamp is overwritten without a comparison: the last
    // call to arrive wins, even with an older time.
    auto res =
        ext_->ExecContext(ctx,
                          "INSERT INTO terminal_heartbeat_single (terminal_id, devsn, heartbeat_at) VALUES (?, ?, ?)"
                          " ON DUPLICATE KEY UPDATE heartbeat_at = VALUES(heartbeat_at);",
                          {hb.TerminalId, hb.DevSn, hb.HeartbeatTime});
    if (!res) return Fail(Failed(ctx, log, "update terminal heartbeat failed", DatabaseFailed(res.error())));
    return {};
  }

  Result<entity::TerminalHeartBeat> GetTerminalHeartbeatById(const Context& ctx,
                                                             const std::string& terminal_id) override {
    auto log = Log("GetTerminalHeartbeatById");
    auto row = sb::Exec(ctx, *ext_, log).WhereKey("terminal_id", terminal_id).Once(terminalHeartbeatSingle{});
    terminalHeartbeatSingle r;
    // An error from the query shows up in this scan. It is returned without logging or the
    // database code, so a caller can test it directly for a missing row.
    if (auto st = sb::StructScan(row, r); !st) return Fail(st.error());
    return entity::TerminalHeartBeat{r.TerminalId, r.DevSn, r.HeartbeatAt};
  }

  Result<std::vector<entity::TerminalHeartBeat>> GetTerminalHeartbeatByFilter(
      const Context& ctx, const std::vector<std::string>& ids) override {
    auto log = Log("GetTerminalHeartbeatByFilter");
    auto rows = sb::Exec(ctx, *ext_, log).Where("terminal_id", ids).Find(terminalHeartbeatSingle{});
    if (!rows) {
      if (db::IsNotExistsRowError(rows.error())) return std::vector<entity::TerminalHeartBeat>{};
      return Fail(Failed(ctx, log, "query terminal heartbeat failed", DatabaseFailed(rows.error())));
    }
    std::vector<entity::TerminalHeartBeat> out;
    while (rows->Next()) {
      terminalHeartbeatSingle r;
      // The scan fills r by position through these destinations. Find above was given the same
      // record type, which keeps the selected columns and the destinations in step; change both
      // together.
      auto fields = sb::Fields(r);
      if (auto st = rows->Scan(std::span<const db::Dest>(fields)); !st)
        return Fail(Failed(ctx, log, "scan terminal heartbeat failed",
                           Error::Wrap("scan rows to *entity.TerminalHeartBeat failed", st.error())));
      out.push_back(entity::TerminalHeartBeat{r.TerminalId, r.DevSn, r.HeartbeatAt});
    }
    if (Error e = rows->Err())
      return Fail(Failed(ctx, log, "scan terminal heartbeat failed",
                         Error::Wrap("scan rows to *entity.TerminalHeartBeat failed", e)));
    return out;
  }

  // Counts the timed points in terminal_heartbeat_serial, not the latest heartbeats in
  // terminal_heartbeat_single. A terminal with five points in the period adds five to the result.
  Result<int64_t> CountTerminalHeartbeatByFilter(const Context& ctx,
                                                 const entity::TerminalHeartbeatFilter* f) override {
    auto log = Log("CountTerminalHeartbeatByFilter");
    auto ex = sb::Exec(ctx, *ext_, log);
    if (f != nullptr) {
      ex = ex.Where("terminal_id", f->TerminalId);
      if (f->TimeFilter) ex.Between("heartbeat_at", f->TimeFilter->Begin, f->TimeFilter->End);
    }
    auto n = ex.Count(terminalHeartbeatSerial{});
    if (!n) return Fail(Failed(ctx, log, "count terminal heartbeat failed", DatabaseFailed(n.error())));
    return *n;
  }

  Status CreateTerminalOnlineStatusTimingData(const Context& ctx,
                                              const entity::TerminalTimingOnlineStatus& p) override {
    auto log = Log("CreateTerminalOnlineStatusTimingData");
    log.Log(ctx, lg::Level::Debug, "create terminal online status timing data",
            {lg::String("id", p.Id), lg::String("terminal_id", p.TerminalId), lg::Uint("create_at", p.CreateTime)});
    // Filled by position in the order id, serial number, time, terminal id. The terminal id comes
    // last, unlike in terminalHeartbeatSingle, where it is first.
    return Insert(ctx, log, terminalHeartbeatSerial{p.Id, p.DevSn, p.CreateTime, p.TerminalId},
                  "create terminal online status failed");
  }

  // ---- online samples ----

  Status CreateTerminalOnlineSampling(const Context& ctx, const entity::TerminalOnlineSampling& s) override {
    auto log = Log("CreateTerminalOnlineSampling");
    log.Log(ctx, lg::Level::Debug, "create terminal online sampling",
            {lg::String("id", s.Id), lg::Int("total", s.Total), lg::Int("online", s.Online),
             lg::Uint("create_at", s.CreateTime)});
    // The entity's counts are signed and the record's are unsigned, so they must not be negative:
    // -1 would become 18446744073709551615.
    terminalOnlineSampling r{s.Id, static_cast<uint64_t>(s.Total), static_cast<uint64_t>(s.Online), s.CreateTime};
    return Insert(ctx, log, r, "create terminal online sampling failed");
  }

  Result<std::vector<entity::TerminalOnlineSampling>> ListTerminalOnlineSampling(
      const Context& ctx, const entity::TerminalOnlineSamplingFilter* f, const entity::Paging* paging) override {
    auto log = Log("ListTerminalOnlineSampling");
    auto rows = SamplingCondition(sb::Exec(ctx, *ext_, log), f, paging).Find(terminalOnlineSampling{});
    if (!rows) {
      if (db::IsNotExistsRowError(rows.error())) return std::vector<entity::TerminalOnlineSampling>{};
      return Fail(Failed(ctx, log, "query terminal online sampling failed", DatabaseFailed(rows.error())));
    }
    std::vector<entity::TerminalOnlineSampling> out;
    while (rows->Next()) {
      terminalOnlineSampling r;
      auto fields = sb::Fields(r);
      if (auto st = rows->Scan(std::span<const db::Dest>(fields)); !st)
        return Fail(Failed(ctx, log, "scan terminal online sampling failed",
                           Error::Wrap("scan rows to *entity.TerminalOnlineSampling failed", st.error())));
      out.push_back({r.Id, static_cast<int64_t>(r.Total), static_cast<int64_t>(r.Online), r.CreateAt});
    }
    if (Error e = rows->Err())
      return Fail(Failed(ctx, log, "scan terminal online sampling failed",
                         Error::Wrap("scan rows to *entity.TerminalOnlineSampling failed", e)));
    return out;
  }

  Result<int64_t> CountTerminalOnlineSamplingByFilter(const Context& ctx,
                                                      const entity::TerminalOnlineSamplingFilter* f) override {
    auto log = Log("CountTerminalOnlineSamplingByFilter");
    // Shares its conditions with ListTerminalOnlineSampling but passes no paging, so the count is
    // the total across all pages.
    auto n = SamplingCondition(sb::Exec(ctx, *ext_, log), f, nullptr).Count(terminalOnlineSampling{});
    if (!n) return Fail(Failed(ctx, log, "count terminal online sampling failed", DatabaseFailed(n.error())));
    log.Log(ctx, lg::Level::Debug, "query sql to count terminal onlineSampling succeed,count:" + std::to_string(*n));
    return *n;
  }

  // ---- login records ----

  Status CreateTerminalLoginLogoutRecord(const Context& ctx, const entity::TerminalLoginLogoutRecord& r) override {
    auto log = Log("CreateTerminalLoginLogoutRecord");
    // The values follow the column list by position. OccurredTime goes to the time column and Type
    // to action; the query below maps them back the same way.
    auto res = ext_->ExecContext(ctx,
                                 "INSERT INTO terminal_login_logout (id, username, devsn, time, action, hostname, ip) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?);",
                                 {r.Id, r.Username, r.Devsn, r.OccurredTime, r.Type, r.Hostname, r.Ipaddress});
    if (!res) {
      log.Log(ctx, lg::Level::Error, "create terminal loginOut failed, " + res.error().Text());
      return Fail(DatabaseFailed(res.error()));
    }
    return {};
  }

  Result<std::vector<entity::TerminalLoginLogoutRecord>> QueryTerminalLoginLogoutRecordByFilter(
      const Context& ctx, const entity::LoginTerminalFilter* f, const entity::Paging* paging) override {
    auto log = Log("QueryTerminalLoginLogoutRecordByFilter");
    db::Args args;
    // LoginCondition adds its values to args while it builds the text, so args must still be empty
    // here and can be moved away only after this line.
    std::string sql = "SELECT * FROM terminal_login_logout " + LoginCondition(f, args);
    // Offset and limit are numbers and are written straight into the text; filter values go
    // through args. Offset 20 with limit 10 gives " LIMIT 20, 10", which skips 20 rows and returns
    // up to 10. A limit of 0 adds no clause, so all matching rows come back.
    if (f != nullptr && paging != nullptr && paging->Limit > 0)
      sql += " LIMIT " + std::to_string(paging->Offset) + ", " + std::to_string(paging->Limit);
    sql += ";";
    auto rows = ext_->QueryxContext(ctx, sql, std::move(args));
    if (!rows) {
      if (db::IsNotExistsRowError(rows.error())) return std::vector<entity::TerminalLoginLogoutRecord>{};
      log.Log(ctx, lg::Level::Error, "execute sql to query login info by filter failed: " + rows.error().Text());
      return Fail(DatabaseFailed(rows.error()));
    }
    std::vector<entity::TerminalLoginLogoutRecord> out;
    while (rows->Next()) {
      terminalLoginLogout r;
      if (auto st = sb::StructScan(*rows, r); !st)
        return Fail(Failed(ctx, log, "scan login record failed",
                           Error::Wrap("scan rows to *entity.TerminalLoginLogoutRecord failed", st.error())));
      entity::TerminalLoginLogoutRecord e;
      e.Id = r.Id;
      e.Username = r.Username;
      e.Devsn = r.Devsn;
      e.OccurredTime = r.Time;
      e.Type = r.Action;
      e.Hostname = r.Hostname;
      e.Ipaddress = r.Ip;
      out.push_back(std::move(e));
    }
    if (Error e = rows->Err())
      return Fail(Failed(ctx, log, "scan login record failed",
                         Error::Wrap("scan rows to *entity.TerminalLoginLogoutRecord failed", e)));
    return out;
  }

  Result<int64_t> CountTerminalLoginLogoutRecordByFilter(const Context& ctx,
                                                         const entity::LoginTerminalFilter* f) override {
    auto log = Log("CountTerminalLoginLogoutRecordByFilter");
    db::Args args;
    std::string sql = "SELECT COUNT(1) FROM terminal_login_logout " + LoginCondition(f, args) + ";";
    auto row = ext_->QueryRowxContext(ctx, sql, std::move(args));
    // An optional can take a NULL as well as a number. A NULL and a missing row both end as a
    // count of 0.
    std::optional<int64_t> n;
    if (auto st = row.Scan({db::Dest(&n)}); !st) {
      if (db::IsNotExistsRowError(st.error())) return int64_t{0};
      log.Log(ctx, lg::Level::Error, "execute sql to query login info by filter failed: " + st.error().Text());
      return Fail(DatabaseFailed(st.error()));
    }
    return n.value_or(0);
  }

  Status CreateLoginTerminalInfo(const Context& ctx, const entity::TerminalLoginInfo& info) override {
    auto log = Log("CreateLoginTerminalInfo");
    auto res =
        ext_->ExecContext(ctx, "INSERT INTO user_login_terminal (id, username, devsn, login_time) VALUES (?, ?, ?, ?);",
                          {info.Id, info.LoginUserName, info.DevSn, info.LoginAt});
    if (!res) {
      log.Log(ctx, lg::Level::Error, "create terminal login info failed, " + res.error().Text());
      return Fail(DatabaseFailed(res.error()));
    }
    return {};
  }

  Result<entity::TerminalLoginInfo> ExistLoginTerminalInfo(const Context& ctx,
                                                           const entity::TerminalLoginInfo& probe) override {
    auto log = Log("ExistLoginTerminalInfo");
    const std::string key = std::string(kLoginKey) + probe.DevSn + probe.LoginUserName;
    // A cache fault never fails the lookup. A missing entry, a failed read or a value that does
    // not decode is logged, and the table is asked instead.
    if (auto v = cache_->Get(ctx, key); !v) {
      log.Log(ctx, lg::Level::Error, "get cache login info failed: " + v.error().Text());
    } else {
      entity::TerminalLoginInfo cached;
      if (auto st = Trans(*v, cached); st)
        return cached;
      else
        log.Log(ctx, lg::Level::Error, "cache logininfo struct failed: " + st.error().Text());
    }
    std::string conds;
    db::Args args;
    // Adds a condition and its value together, so marks and arguments cannot get out of step. A
    // probe with user name "u1", an empty serial number and LoginAt 0 gives "username = ?" and one
    // argument.
    auto add = [&](std::string_view cond, db::Value v) {
      if (!conds.empty()) conds += " AND ";
      conds += cond;
      args.push_back(std::move(v));
    };
    if (!probe.LoginUserName.empty()) add("username = ?", probe.LoginUserName);
    if (!probe.DevSn.empty()) add("devsn = ?", probe.DevSn);
    if (probe.LoginAt != 0) add("login_time = ?", probe.LoginAt);
    std::string sql = "SELECT * FROM user_login_terminal ";
    if (!conds.empty()) sql += " WHERE " + conds + " ";
    sql += " LIMIT 1;";
    auto row = ext_->QueryRowxContext(ctx, sql, std::move(args));
    userLoginTerminal r;
    // A login that is not in the table comes back as the scan's error, without the database code.
    // Nothing is cached in that case, so the next probe asks the table again.
    if (auto st = sb::StructScan(row, r); !st) {
      log.Log(ctx, lg::Level::Error, "map sql struct fail:" + st.error().Text());
      return Fail(st.error());
    }
    entity::TerminalLoginInfo out{r.Id, r.DevSn, r.Username, r.LoginTime};
    // The row is already in hand, so a failed encode or cache write is ignored; the only cost is
    // that the next call reads the table again.
    if (auto v = Encode(out); v) (void)cache_->Set(ctx, key, *v, {framework::cache::WithCacheValidity(kLoginValidity)});
    return out;
  }

  Result<std::vector<entity::TerminalLoginInfo>> RevRangeLoginTerminalInfoByFilter(
      const Context& ctx, const entity::UserLoginTerminalInfoFilter& f) override {
    auto log = Log("RevRangeLoginTerminalInfoByFilter");
    const std::string key = std::string(kUserKey) + f.Username;
    if (auto v = cache_->Get(ctx, key); !v) {
      log.Log(ctx, lg::Level::Error, "get cache login terminal info failed: " + v.error().Text());
    } else {
      std::vector<entity::TerminalLoginInfo> cached;
      if (auto st = Trans(*v, cached); st)
        return cached;
      else
        log.Log(ctx, lg::Level::Error, "cache login terminal info struct failed: " + st.error().Text());
    }
    std::string sql = "SELECT * FROM user_login_terminal";
    db::Args args;
    // An empty user name sets no condition, so logins of all users are read, newest first.
    if (!f.Username.empty()) {
      sql += " WHERE username = ? ";
      args.push_back(f.Username);
    }
    sql += " ORDER BY login_time DESC";
    // A limit of 0 adds no LIMIT clause and returns all rows.
    if (f.Limit > 0) sql += " LIMIT " + std::to_string(f.Limit) + " ";
    sql += ";";
    auto rows = ext_->QueryxContext(ctx, sql, std::move(args));
    std::vector<entity::TerminalLoginInfo> out;
    if (!rows) {
      // When there are no rows the code goes on with an empty list, which is cached below like any
      // other. Other errors leave before the cache is touched.
      if (!db::IsNotExistsRowError(rows.error())) {
        log.Log(ctx, lg::Level::Error, "execute sql to query login info by filter failed: " + rows.error().Text());
        return Fail(DatabaseFailed(rows.error()));
      }
    } else {
      while (rows->Next()) {
        userLoginTerminal r;
        if (auto st = sb::StructScan(*rows, r); !st)
          return Fail(Failed(ctx, log, "scan login terminal info failed",
                             Error::Wrap("scan rows to *entity.TerminalLoginInfo failed", st.error())));
        out.push_back({r.Id, r.DevSn, r.Username, r.LoginTime});
      }
      if (Error e = rows->Err())
        return Fail(Failed(ctx, log, "scan login terminal info failed",
                           Error::Wrap("scan rows to *entity.TerminalLoginInfo failed", e)));
    }
    if (auto v = Encode(out); v) (void)cache_->Set(ctx, key, *v, {framework::cache::WithCacheValidity(kLoginValidity)});
    return out;
  }

  std::shared_ptr<repository::TerminalRuntimeRepository> UseTransaction(
      std::shared_ptr<db::ExtContext> ext) const override {
    // The new object runs its SQL on the given handle but shares this one's cache. Cache writes
    // made through it take effect at once and are not undone when the transaction rolls back. Its
    // appends still meet the same locks, because KeyMutex is static and not part of the object.
    return std::make_shared<TerminalRuntimeRepo>(std::move(ext), cache_);
  }

 private:
  template <class T>
  Status Append(const Context& ctx, const lg::Logger& log, const std::string& key, const T& sample) {
    log.Log(ctx, lg::Level::Debug, "append terminal runtime sample", {lg::String("key", key)});
    // Held until the function returns, so that it covers both the Get and the Set. Otherwise two
    // reports could both read a list of 3, each write back 4, and the later write would drop the
    // other's sample.
    std::lock_guard lk(KeyMutex(key));
    std::vector<T> list;
    // A terminal's first report finds no list and starts an empty one, which is why this is only a
    // debug message. After a decode fault the elements that could be read stay in the list, and
    // the write below leaves out the rest.
    if (auto v = cache_->Get(ctx, key); !v) {
      log.Log(ctx, lg::Level::Debug, "get terminal runtime list failed", {lg::Err(v.error())});
    } else if (auto st = Trans(*v, list); !st) {
      log.Log(ctx, lg::Level::Debug, "decode terminal runtime list failed", {lg::Err(st.error())});
    }
    list.push_back(sample);
    // Drops from the front, where the oldest samples are, and keeps the last kMaxRuntimeSamples.
    // The size test must come first, or the subtraction would point before the beginning of a
    // shorter list.
    if (list.size() > kMaxRuntimeSamples) list.erase(list.begin(), list.end() - kMaxRuntimeSamples);
    auto v = Encode(list);
    if (!v) return Fail(v.error());
    // Rewrites the whole list under the key; the sample is not stored until this succeeds, so its
    // status is the result of the report.
    return cache_->Set(ctx, key, *v);
  }

  // The samples of the terminals in order. A terminal without a list adds none; a read that
  // fails otherwise fails the whole: the lists live only in the cache, so an empty answer would
  // tell the caller the terminal has reported nothing.
  template <class T>
  Result<std::vector<T>> Samples(const Context& ctx, std::string_view prefix, const std::vector<std::string>& ids,
                                 const char* miss_text, bool log_decode) {
    std::vector<T> out;
    for (const auto& id : ids) {
      auto v = cache_->Get(ctx, std::string(prefix) + id);
      if (!v) {
        // Logged before the two cases part, so a terminal that has no list leaves an error line as
        // well, although it does not fail the query.
        lg::Default().Log(ctx, lg::Level::Error, miss_text, {lg::String("terminal_id", id), lg::Err(v.error())});
        if (framework::cache::IsNotExistsErr(v.error())) continue;
        return Fail(v.error());
      }
      // Adds to out directly. With 2 samples for the first id and 3 for the second, the result
      // holds those 2 and then those 3, each terminal's oldest first. An id given twice adds its
      // samples twice. A decode fault does not fail the query; the good elements stay.
      if (auto st = Trans(*v, out); !st && log_decode)
        lg::Default().Log(ctx, lg::Level::Error, "decode terminal runtime list failed", {lg::Err(st.error())});
    }
    return out;
  }

  Result<std::vector<entity::TerminalHardwareRuntime>> HardwareSamples(const Context& ctx,
                                                                       const entity::TerminalHardwareRuntimeFilter* f) {
    if (f == nullptr) return std::vector<entity::TerminalHardwareRuntime>{};
    auto all = Samples<entity::TerminalHardwareRuntime>(ctx, kHardwareRuntimeKey, f->TerminalId,
                                                        "hardware runtime get error", false);
    // Returns early on an error and also when no period is given, in which case the samples pass
    // unfiltered.
    if (!all || !f->TimeFilter) return all;
    std::vector<entity::TerminalHardwareRuntime> out;
    for (auto& s : *all) {
      const auto at = static_cast<uint64_t>(s.CreateAt);
      // Both ends of the period are included. The sign is tested first because the cast turns -5
      // into 18446744073709551611, which would lie inside a period whose end is the largest
      // unsigned value.
      if (s.CreateAt >= 0 && f->TimeFilter->Begin <= at && at <= f->TimeFilter->End) out.push_back(std::move(s));
    }
    return out;
  }

  Result<std::vector<entity::TerminalSoftwareRuntime>> SoftwareSamples(const Context& ctx,
                                                                       const entity::TerminalSoftwareRuntitmeFilter* f,
                                                                       bool log_decode) {
    // Unlike HardwareSamples, this selects by terminal id alone and applies no period.
    if (f == nullptr) return std::vector<entity::TerminalSoftwareRuntime>{};
    return Samples<entity::TerminalSoftwareRuntime>(ctx, kSoftwareRuntimeKey, f->TerminalId,
                                                    "software runtime get error", log_decode);
  }

  // Text for the log only. Ids a and b with a period from 5 to 9 give "{TerminalId:[a b]
  // TimeFilter:{Begin:5 End:9}}"; a missing filter or period is written as <nil>.
  static std::string HardwareFilterText(const entity::TerminalHardwareRuntimeFilter* f) {
    if (f == nullptr) return "<nil>";
    std::string out = "{TerminalId:" + JoinText(f->TerminalId) + " TimeFilter:";
    if (f->TimeFilter)
      out += "{Begin:" + std::to_string(f->TimeFilter->Begin) + " End:" + std::to_string(f->TimeFilter->End) + "}";
    else
      out += "<nil>";
    return out + "}";
  }

  // Shared by the single-row creates that pass a record struct. The record's type decides the
  // table and columns, and fail_text is only used for the log line.
  template <class R>
  Status Insert(const Context& ctx, const lg::Logger& log, const R& r, std::string_view fail_text) {
    auto st = sb::Exec(ctx, *ext_, log).Create(r);
    if (st) return {};
    // An insert that ran but changed no rows counts as success, with a debug message. Callers
    // therefore cannot conclude from a good status that a new row exists.
    if (st.error().Is(db::ErrSqlExecuteButNoRowsAffected())) {
      log.Log(ctx, lg::Level::Debug, "insert affected no rows");
      return {};
    }
    return Fail(Failed(ctx, log, fail_text, DatabaseFailed(st.error())));
  }

  // Builds the conditions for both the alarm count and the alarm list, so the two agree on what
  // matches. Order and limit are added only for a list.
  static sb::Executor AlarmCondition(sb::Executor ex, const entity::TerminalAlarmFilter* f,
                                     const entity::Paging* paging) {
    lg::Default().Debug("execute sql to query alarm by filter ...");
    if (f != nullptr) {
      std::vector<int32_t> levels;
      // The builder compares the column with numbers, so the enum values are converted the same
      // way as when CreateAlarm stores them.
      for (auto l : f->AlarmLevelFilter) levels.push_back(static_cast<int32_t>(l));
      // The values in TerminalIdFilter are compared with the devsn column, not with terminal_id.
      ex = ex.Where("devsn", f->TerminalIdFilter)
               .Where("organization_id", f->OrganizationIdFilter)
               .Where("hostname", f->HostnameFilter)
               .Where("alarm_level", levels)
               .Where("alarm_action", f->AlarmActionFilter);
      if (f->TimePeriodFilter) ex.Between("create_at", f->TimePeriodFilter->Begin, f->TimePeriodFilter->End);
    }
    if (paging != nullptr) ex.Order("create_at", true).Limit(paging->Offset, paging->Limit);
    return ex;
  }

  static sb::Executor SamplingCondition(sb::Executor ex, const entity::TerminalOnlineSamplingFilter* f,
                                        const entity::Paging* paging) {
    // The alias must be set even without a filter or paging, and the columns below must keep their
    // "t." prefix to match it.
    ex.Alias("t");
    if (f != nullptr) {
      ex = ex.Where("t.id", f->TerminalId);
      if (f->TimeFilter) ex.Between("t.create_at", f->TimeFilter->Begin, f->TimeFilter->End);
    }
    if (paging != nullptr) ex.Order("t.create_at", true).Limit(paging->Offset, paging->Limit);
    return ex;
  }

  // " WHERE " + conditions + " ", or nothing; the user-id list takes no part (the table holds names).
  static std::string LoginCondition(const entity::LoginTerminalFilter* f, db::Args& args) {
    if (f == nullptr) return {};
    std::vector<std::string> conds;
    if (!f->UserNameFilter.empty()) {
      // Conditions and values are added in the same order, since the marks are filled by position.
      // Names u1 and u2 with a period from 5 to 9 leave u1, u2, 5, 9 in args. A new condition must
      // push its text and its values at the same point.
      auto in = db::BuildInArrayCondition(f->UserNameFilter);
      conds.push_back("username IN" + in.text);
      for (auto& v : in.values) args.push_back(std::move(v));
    }
    if (!f->DevSnFilter.empty()) {
      auto in = db::BuildInArrayCondition(f->DevSnFilter);
      conds.push_back("devsn IN" + in.text);
      for (auto& v : in.values) args.push_back(std::move(v));
    }
    if (f->TimeFilter) {
      // BETWEEN includes both ends, so records exactly at Begin or End match.
      conds.push_back("time BETWEEN ? AND ? ");
      args.push_back(f->TimeFilter->Begin);
      args.push_back(f->TimeFilter->End);
    }
    // A filter that is present but has nothing set gives the same result as a null one: no WHERE
    // clause and no arguments.
    if (conds.empty()) return {};
    std::string out = " WHERE ";
    for (size_t i = 0; i < conds.size(); ++i) {
      if (i > 0) out += " AND ";
      out += conds[i];
    }
    return out + " ";
  }

  // Shared with whoever supplied it. It is fixed for the object's life; UseTransaction makes a new
  // repository instead of changing it, so calls running on this one are not affected.
  std::shared_ptr<db::ExtContext> ext_;
  std::shared_ptr<framework::cache::Cache> cache_;
};

}  // namespace

// Both pointers must be set, because the methods use them without a null check. The class itself
// is local to this unit, so callers reach it only through the returned interface.
std::shared_ptr<TerminalRuntimeRepository> NewTerminalRuntimeRepo(
    std::shared_ptr<framework::database::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache) {
  return std::make_shared<TerminalRuntimeRepo>(std::move(ext), std::move(cache));
}

}  // namespace velk::infra
