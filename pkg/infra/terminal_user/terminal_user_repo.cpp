/*
 * Reads and writes rows of terminal_user and hands them out as entity::TerminalUser or, for the
 * expiry time alone, as entity::UserState. Full-row reads share one path: kSelectUser names the
 * columns, EntryDests gives the scan targets in the same order, and ToTerminalUser turns the
 * scanned TerminalUserEntry into the entity. The two state writes go through Write. A database
 * failure is logged with the method name and returned through CodeWrap, so a caller can match the
 * error code and still read the cause.
 */
#include "pkg/infra/terminal_user/terminal_user_repo.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <source_location>
#include <span>
#include <utility>

#include "framework/database/ext_context.h"
#include "framework/database/scan.h"
#include "framework/logger/logger.h"
#include "framework/utils/time.h"
#include "pkg/entity/error_code.h"

namespace velk::infra {
namespace {

namespace lg = framework::logger;
namespace db = framework::database;
using framework::utils::Time;

// The column order is a contract with EntryDests: values are scanned by position, so a column
// added, dropped or moved here needs the same change there. BatchMatchUserById also cuts off the
// first seven characters, so the text has to begin with exactly "SELECT ".
constexpr std::string_view kSelectUser =
    "SELECT id, uid, display_name, principal,  is_enabled, area_id, ds_name, quill_ipa_unique_id, email, phone, "
    "login_config,expired_time, gender FROM terminal_user";

// One row as it comes from the table. The optional members can hold a NULL; id, uid and is_enabled
// have no such state here. Several members take a column of another name: uid goes to UserAccount,
// is_enabled to Status, area_id to OrganizationId, ds_name to DataSourceName and
// quill_ipa_unique_id to EmployeeId.
struct TerminalUserEntry {
  std::string Id;
  std::string UserAccount;
  std::optional<std::string> DisplayName;
  std::optional<std::string> PrincipalName;
  int64_t Status = 0;
  std::optional<std::string> OrganizationId;
  std::optional<std::string> DataSourceName;
  std::optional<std::string> EmployeeId;
  std::optional<std::string> Email;
  std::optional<std::string> Phone;
  std::optional<std::string> LoginConfig;
  // NULL means that no expiry is set, which is the state DeleteUserState leaves behind.
  std::optional<Time> ExpiredTime;
  std::optional<int16_t> Gender;
};

// The pointers lead into e, so e has to stay alive and in place until the scan is done.
std::vector<db::Dest> EntryDests(TerminalUserEntry& e) {
  return {&e.Id,     &e.UserAccount, &e.DisplayName, &e.PrincipalName, &e.Status,      &e.OrganizationId, &e.DataSourceName,
          &e.EmployeeId, &e.Email,   &e.Phone,       &e.LoginConfig,   &e.ExpiredTime, &e.Gender};
}

// Flattens NULL into an empty text or, for the gender, into 0, so after this step a NULL can no
// longer be told from a stored empty value. An expiry that is NULL or the zero time leaves
// ExpiredTime at the entity's default.
entity::TerminalUser ToTerminalUser(const TerminalUserEntry& e) {
  entity::TerminalUser u;
  u.Id = e.Id;
  u.UserAccount = e.UserAccount;
  u.Status = static_cast<int32_t>(e.Status);
  u.DisplayName = e.DisplayName.value_or("");
  u.PrincipalName = e.PrincipalName.value_or("");
  u.OrganizationId = e.OrganizationId.value_or("");
  u.DataSourceName = e.DataSourceName.value_or("");
  u.EmployeeId = e.EmployeeId.value_or("");
  u.Email = e.Email.value_or("");
  u.Phone = e.Phone.value_or("");
  u.LoginConfig = e.LoginConfig.value_or("");
  // Local date-time text, as every other time this server shows.
  if (e.ExpiredTime && !e.ExpiredTime->IsZero()) u.ExpiredTime = e.ExpiredTime->Local().FormatDateTime();
  u.Gender = e.Gender.value_or(0);
  return u;
}

// "<code text><middle><cause text>", code and cause both kept in the chain.
Error CodeWrap(entity::ErrorCode code, std::string_view middle, const Error& cause) {
  // The parts are joined with nothing between them, so middle has to bring its own separators:
  // ":scan query user row failed: " with the cause "timeout" gives the code's text followed by
  // ":scan query user row failed: timeout".
  std::string text = code.Err().Text();
  text += middle;
  text += cause.Text();
  return Error::WithCauses(std::move(text), {code.Err(), cause});
}

Error NotProvided() { return Error::New("unimplemented"); }

class TerminalUserRepo final : public repository::TerminalUserRepository {
 public:
  TerminalUserRepo(std::shared_ptr<db::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache)
      : ext_(std::move(ext)), cache_(std::move(cache)) {}

  Result<entity::TerminalUser> GetUserById(const Context& ctx, const std::string& id) override {
    auto log = Method("GetUserById");
    auto row = ext_->QueryRowxContext(ctx, std::string(kSelectUser) + " WHERE id = ? ", {id});
    auto entry =
        db::ScanRowToPointer<TerminalUserEntry>(row, [] { return std::make_unique<TerminalUserEntry>(); }, EntryDests);
    if (!entry) {
      Failed(ctx, log, "scan query user row failed", entry.error());
      return Fail(CodeWrap(entity::ServerInternalDatabaseOperatorFailed, ":scan query user row failed: ", entry.error()));
    }
    // A null pointer without an error means that no row matched. It gets UserNotExists, so a
    // caller can tell an unknown id from a failed query.
    if (!*entry) {
      log.Log(ctx, lg::Level::Error, fmt::format("user not exist, id:{}", id), {lg::Caller()});
      return Fail(Error::WithCauses(entity::UserNotExists.Err().Text() + " user not exist", {entity::UserNotExists.Err()}));
    }
    return ToTerminalUser(**entry);
  }

  // Returns the rows found in the order the database gives them: an id without a row is simply
  // absent, and an id listed twice does not repeat its row. BatchMatchUserById is the one that
  // tells which id matched.
  Result<std::vector<entity::TerminalUser>> BatchGetUserById(const Context& ctx,
                                                             const std::vector<std::string>& ids) override {
    auto log = Method("BatchGetUserById");
    // No ids means no statement: the empty result is returned at once.
    if (ids.empty()) return std::vector<entity::TerminalUser>();
    auto in = db::BuildInArrayCondition(ids);
    std::string sql = fmt::format("{} WHERE id IN{}", kSelectUser, in.text);
    // The number of values has to be taken here, because they are moved into the query just below.
    log.Log(ctx, lg::Level::Debug, "batch get terminalUser, sql:" + sql,
            {lg::Int("args", static_cast<int64_t>(in.values.size()))});
    auto rows = ext_->QueryContext(ctx, sql, std::move(in.values));
    if (!rows) {
      Failed(ctx, log, "batch get terminalUser failed", rows.error());
      return Fail(CodeWrap(entity::ServerInternalDatabaseOperatorFailed, ":batch get terminalUser failed: ", rows.error()));
    }
    auto scanned = db::ScanRowsToPointer<TerminalUserEntry>(
        *rows, [] { return std::make_unique<TerminalUserEntry>(); }, EntryDests);
    if (!scanned) {
      Failed(ctx, log, "scan terminalUser rows failed", scanned.error);
      return Fail(CodeWrap(entity::ServerInternalDatabaseOperatorFailed, ":scan terminalUser rows failed: ",
                           scanned.error));
    }
    std::vector<entity::TerminalUser> out;
    out.reserve(scanned.records.size());
    for (const auto& e : scanned.records) out.push_back(ToTerminalUser(*e));
    return out;
  }

  // The result has one slot per entry of ids, at the same position, and a slot stays empty when no
  // row matches. With ids "a", "x", "a" and no user "x", slots 0 and 2 both hold user "a" and slot
  // 1 is empty.
  Result<std::vector<std::optional<entity::TerminalUser>>> BatchMatchUserById(
      const Context& ctx, const std::vector<std::string>& ids) override {
    auto log = Method("BatchMatchUserById");
    std::vector<std::optional<entity::TerminalUser>> out(ids.size());
    // One lookup per listed id, each compared by the column itself, tagged with its place.
    constexpr size_t kPerStatement = 500;
    // Dropping seven characters takes off the leading "SELECT ", so the tag can stand before the
    // usual columns: "SELECT CAST(? AS SIGNED) AS listed, id, uid, ...".
    const std::string one = fmt::format("SELECT CAST(? AS SIGNED) AS listed, {} WHERE id = ?", kSelectUser.substr(7));
    // 1200 ids make three statements, for positions 0 to 499, 500 to 999 and 1000 to 1199. A
    // failure in one of them fails the whole call, and what the earlier ones found is dropped.
    for (size_t from = 0; from < ids.size(); from += kPerStatement) {
      const size_t to = std::min(ids.size(), from + kPerStatement);
      std::string sql;
      db::Args args;
      for (size_t i = from; i < to; ++i) {
        if (i > from) sql += " UNION ALL ";
        sql += one;
        // The tag is the position in the whole list, not in this batch, so it can index out
        // directly. It is bound before the id because its placeholder comes first.
        args.emplace_back(static_cast<int64_t>(i));
        args.emplace_back(ids[i]);
      }
      log.Log(ctx, lg::Level::Debug, "match terminalUser ids", {lg::Int("ids", static_cast<int64_t>(to - from))});
      auto rows = ext_->QueryContext(ctx, sql, std::move(args));
      if (!rows) {
        Failed(ctx, log, "match terminalUser ids failed", rows.error());
        return Fail(CodeWrap(entity::ServerInternalDatabaseOperatorFailed, ":match terminalUser ids failed: ", rows.error()));
      }
      while (rows->Next()) {
        int64_t listed = -1;
        // Fresh for each row, so an optional filled by one row cannot carry over into the next.
        TerminalUserEntry e;
        // The tag is the first selected column, so its target goes ahead of the user columns.
        std::vector<db::Dest> dests{&listed};
        for (auto& d : EntryDests(e)) dests.push_back(d);
        if (auto st = rows->Scan(std::span<const db::Dest>(dests)); !st) {
          Failed(ctx, log, "scan terminalUser rows failed", st.error());
          return Fail(CodeWrap(entity::ServerInternalDatabaseOperatorFailed, ":scan terminalUser rows failed: ", st.error()));
        }
        // Checked before it is used as an index: a negative tag, such as the initial -1, or one
        // past the end is dropped instead of writing outside out.
        if (listed >= 0 && static_cast<size_t>(listed) < out.size()) out[static_cast<size_t>(listed)] = ToTerminalUser(e);
      }
      // The loop also ends when reading breaks off; without this check the ids not yet read would
      // look like unknown users.
      if (Error e = rows->Err()) {
        Failed(ctx, log, "scan terminalUser rows failed", e);
        return Fail(CodeWrap(entity::ServerInternalDatabaseOperatorFailed, ":scan terminalUser rows failed: ", e));
      }
    }
    return out;
  }

  // A user without an expiry is a success with an empty ExpiredTime; it is the missing row that
  // gives UserNotExists.
  Result<entity::UserState> GetUserState(const Context& ctx, const std::string& id) override {
    auto log = Method("GetUserState");
    std::optional<Time> expired;
    auto st = ext_->QueryRowxContext(ctx, "SELECT expired_time FROM terminal_user WHERE id = ? ", {id}).Scan({&expired});
    if (!st) {
      // A direct Scan reports a missing row as an error, so that case is sorted out before the
      // rest is treated as a database failure. GetUserById sees the same case as a null pointer.
      if (db::IsNotExistsRowError(st.error())) {
        log.Log(ctx, lg::Level::Error, fmt::format("user not exist, id:{}", id), {lg::Caller()});
        return Fail(
            Error::WithCauses(entity::UserNotExists.Err().Text() + " user not exist", {entity::UserNotExists.Err()}));
      }
      Failed(ctx, log, "select user state failed", st.error());
      return Fail(CodeWrap(entity::ServerInternalDatabaseOperatorFailed, " select user state failed ", st.error()));
    }
    entity::UserState state;
    state.ExpiredTime = expired;
    return state;
  }

  Status UpdateUserState(const Context& ctx, const std::string& id, const entity::UserState& state) override {
    auto log = Method("UpdateUserState");
    // An absent time is refused and not taken as a wish to clear the expiry; that is what
    // DeleteUserState does.
    if (id.empty() || !state.ExpiredTime) return Fail(entity::BadRequestParameter);
    return Write(ctx, log, "UPDATE terminal_user SET expired_time = ? WHERE id = ? ", {*state.ExpiredTime, id},
                 " update UserState failed ", id);
  }

  // Clears the expiry and keeps the user's row.
  Status DeleteUserState(const Context& ctx, const std::string& id) override {
    auto log = Method("DeleteUserState");
    if (id.empty()) return Fail(entity::BadRequestParameter);
    return Write(ctx, log, "UPDATE terminal_user SET expired_time = NULL WHERE id = ? ", {id},
                 " delete UserState failed ", id);
  }

  Status AddLoginTerminal(const Context&, const entity::TerminalLoginInfo&) override { return Fail(NotProvided()); }
  Result<int64_t> CountTerminalByFilter(const Context&, const entity::LoginTerminalFilter&) override {
    return Fail(NotProvided());
  }
  Result<std::vector<entity::TerminalLoginInfo>> ListLoginTerminalByFilter(const Context&,
                                                                           const entity::LoginTerminalFilter&,
                                                                           const entity::Paging&) override {
    return Fail(NotProvided());
  }
  Status RemoveLoginTerminal(const Context&, const std::string&, const std::string&) override {
    return Fail(NotProvided());
  }

 private:
  static lg::Logger Method(const char* method) { return lg::Default().With({lg::String("method", method)}); }
  // The default argument is evaluated where Failed is called, so the log names the failing line in
  // the calling method and not this helper. For the state writes that is a line inside Write.
  static void Failed(const Context& ctx, const lg::Logger& log, std::string_view msg, const Error& err,
                     const std::source_location& loc = std::source_location::current()) {
    log.Log(ctx, lg::Level::Error, msg, {lg::Err(err), lg::Caller(loc)});
  }

  // A write that changes no row (unknown id, same value again) is logged and still succeeds.
  Status Write(const Context& ctx, const lg::Logger& log, std::string_view sql, db::Args args, std::string_view what,
               const std::string& id) {
    auto res = ext_->ExecContext(ctx, sql, std::move(args));
    if (!res) {
      // The log message drops the first character, the space that what carries for CodeWrap. An
      // empty what is not allowed, as substr(1) would throw.
      Failed(ctx, log, what.substr(1), res.error());
      return Fail(CodeWrap(entity::ServerInternalDatabaseOperatorFailed, what, res.error()));
    }
    if (auto st = db::VerifySqlExecuteResultAffected(*res); !st)
      log.Log(ctx, lg::Level::Error, "sql execute but no rows affected, id:" + id, {lg::Caller()});
    return {};
  }

  std::shared_ptr<db::ExtContext> ext_;
  std::shared_ptr<framework::cache::Cache> cache_;
};

}  // namespace

std::shared_ptr<repository::TerminalUserRepository> NewTerminalUserRepo(std::shared_ptr<db::ExtContext> ext,
                                                                        std::shared_ptr<framework::cache::Cache> cache) {
  return std::make_shared<TerminalUserRepo>(std::move(ext), std::move(cache));
}

}  // namespace velk::infra
