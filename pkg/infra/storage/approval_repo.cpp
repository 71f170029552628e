/*
 * Stores approvals in MySQL and reads them back as entities, behind the repository interface that
 * the factory at the end returns. A read turns a filter into condition texts with bound arguments,
 * scans the rows by position into plain entries, and converts those to entities with typed enums
 * and times. Listing and counting build their conditions in one place, so a total and its pages
 * select by the same rules. A new approval is stored as pending, and a status update changes it
 * only while it is still pending. Database failures are logged and returned, while a failed cache
 * write is only logged.
 */
#include "pkg/infra/storage/approval_repo.h"

#include <fmt/format.h>

#include <boost/json/value.hpp>
#include <source_location>
#include <utility>

#include "framework/cache/cache.h"
#include "framework/database/ext_context.h"
#include "framework/database/scan.h"
#include "framework/logger/logger.h"
#include "framework/record/write.h"
#include "pkg/entity/error_code.h"
#include "pkg/infra/storage/code_wrap.h"

namespace velk::infra {
namespace {

namespace lg = framework::logger;
namespace db = framework::database;
using framework::utils::Time;
using storage_detail::CodeWrap;

// One row of authority_approval as the reads return it. Three columns land on fields an earlier
// column filled: the path ends as ori_path and the file name as ori_filename.
struct ApprovalEntry {
  std::string ID;
  std::string ApplyMessage;
  // The optional members can hold a NULL column; ToApproval turns a missing text into an empty one
  // and a missing time into a default Time.
  std::optional<std::string> ApplyTime;
  std::string ApplyUser;
  std::optional<std::string> DeadTime;
  std::optional<std::string> AuditTime;
  int32_t CarrierType = 0;
  std::string FileName;
  std::string FileLocalFullPath;
  std::string FileDownlodUrl;
  std::string Md5Code;
  int32_t RetCode = 0;
  std::optional<std::string> Remarks;
  bool OnlyOnce = false;
  std::string HostName;
  std::string Devsn;
  int32_t ApprovalStatus = 0;
  std::string Comment;
  std::optional<std::string> ApprovalUser;
};

// In the order of the columns every read names.
std::vector<db::Dest> EntryDests(ApprovalEntry& e) {
  // Scanning goes by position: these sixteen pointers match the sixteen columns of both SELECT
  // lists, so a column added or moved in one of the three places must change in the other two as
  // well. The pointers refer into `e`, which must outlive the scan.
  return {&e.ID,       &e.ApplyUser, &e.ApplyTime,         &e.DeadTime,          &e.FileName,
          &e.FileLocalFullPath,      &e.Devsn,             &e.ApplyMessage,      &e.ApprovalStatus,
          &e.FileLocalFullPath,      &e.FileLocalFullPath, &e.FileName,          &e.CarrierType,
          &e.HostName, &e.Md5Code,   &e.ApprovalUser};
}

// Local date-time text; anything else (NULL, Unix seconds after a return code of 8) is no time.
Time ReadTime(const std::optional<std::string>& text) {
  // NULL, empty and unparsable text all end in a default Time, so a read does not fail because of
  // an odd date.
  if (!text || text->empty()) return Time();
  return Time::ParseDateTimeLocal(*text).value_or(Time());
}

// Fields for which the reads name no column, such as AuditTime, RetCode and Remarks, keep the
// entry's defaults: an approval read back has RetCode 0 whatever it was created with.
entity::Approval ToApproval(const ApprovalEntry& e) {
  entity::Approval a;
  a.ID = e.ID;
  a.ApplyMessage = e.ApplyMessage;
  a.ApplyTime = ReadTime(e.ApplyTime);
  a.ApplyUser = e.ApplyUser;
  a.DeadTime = ReadTime(e.DeadTime);
  a.AuditTime = ReadTime(e.AuditTime);
  a.CarrierType = static_cast<entity::CarrierType>(e.CarrierType);
  a.FileName = e.FileName;
  a.FileLocalFullPath = e.FileLocalFullPath;
  a.FileDownlodUrl = e.FileDownlodUrl;
  a.Md5Code = e.Md5Code;
  a.RetCode = e.RetCode;
  a.Remarks = e.Remarks.value_or("");
  a.OnlyOnce = e.OnlyOnce;
  a.HostName = e.HostName;
  a.Devsn = e.Devsn;
  a.ApprovalStatus = static_cast<entity::ApprovalStatus>(e.ApprovalStatus);
  a.Comment = e.Comment;
  a.ApprovalUser = e.ApprovalUser.value_or("");
  return a;
}

// WHERE parts and their values, grown in step. Binding goes by position, so the order of `args`
// must follow the order of the placeholders in `texts`.
struct Conditions {
  std::vector<std::string> texts;
  db::Args args;
};

// An empty list adds no condition and so restricts nothing; MySQL accepts no empty IN list. The
// column goes into the SQL as it stands, so callers pass literals, while the values are bound.
template <class V>
void AddIn(Conditions& c, std::string_view column, const std::vector<V>& values) {
  if (values.empty()) return;
  auto in = db::BuildInArrayCondition(values);
  c.texts.push_back(std::string(column) + " IN" + in.text);
  for (auto& v : in.values) c.args.push_back(std::move(v));
}

// `blank` puts a blank between the comparison and its placeholder, as the list writes it.
Conditions FilterConditions(const entity::ApprovalFilter& f, bool blank) {
  // The columns carry the alias `a`, so a query using these conditions must name its table AS a.
  // Values within one filter are alternatives and the filters narrow each other: two users and one
  // host select the approvals of either user on that host.
  Conditions c;
  AddIn(c, "a.file_name", f.FileNameFilter);
  AddIn(c, "a.apply_user", f.ApplyUserFilter);
  AddIn(c, "a.is_agree", f.ApprovalStatusFilter);
  AddIn(c, "a.hostname", f.HostnameFilter);
  AddIn(c, "a.approval_user", f.AuditUserFilter);
  AddIn(c, "a.dev_type", f.DevTypeFilter);
  // Both ends are included, so a deadline equal to Begin or End is selected.
  if (f.TimeFilter) {
    c.texts.push_back(blank ? "a.dead_time >= ?" : "a.dead_time >=?");
    c.args.emplace_back(f.TimeFilter->Begin);
    c.texts.push_back(blank ? "a.dead_time <= ?" : "a.dead_time <=?");
    c.args.emplace_back(f.TimeFilter->End);
  }
  return c;
}

// A filter with only a time range gives the list " WHERE a.dead_time >= ? AND a.dead_time <= ? ".
// Without conditions the result is empty and the query covers the whole table.
std::string WhereClause(const Conditions& c) {
  if (c.texts.empty()) return {};
  std::string out = " WHERE ";
  for (size_t i = 0; i < c.texts.size(); ++i) {
    if (i > 0) out += " AND ";
    out += c.texts[i];
  }
  out += ' ';
  return out;
}

// Opens no transaction itself: several statements form one unit only when `ext` is already an open
// transaction.
class ApprovalRepo final : public repository::ApprovalManagementRepository {
 public:
  ApprovalRepo(std::shared_ptr<db::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache)
      : ext_(std::move(ext)), cache_(std::move(cache)) {}

  // If the id is already stored, the insert becomes an update that sets is_agree alone, to the
  // given RetCode, and leaves the other columns as they were. The cache is written last, so a
  // failed statement leaves no cache entry from this call.
  Status CreateApproval(const Context& ctx, const entity::Approval& a) override {
    auto log = Method("CreateApproval");
    const Time now = Time::Now();
    // User bob and id a7 give "bob_", the first ten characters of the local date-time text, then
    // "_a7". Ten characters are the length of a YYYY-MM-DD date.
    const std::string work_order = a.ApplyUser + "_" + now.Local().FormatDateTime().substr(0, 10) + "_" + a.ID;
    // The first eighteen arguments follow the column list and the nineteenth belongs to the ON
    // DUPLICATE KEY part. The path is bound to file_path, full_path and ori_path, and the file
    // name to two columns, so a fresh row reads back the same whichever of them is scanned last.
    auto res = ext_->ExecContext(
        ctx,
        "INSERT INTO authority_approval (id, sn, apply_user, apply_time, dead_time, file_name, file_path,devsn, "
        "apply_reason, is_agree, full_path, ori_path, ori_filename, work_order_name, dev_type,approval_user,hostname,"
        "md5_code ) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON DUPLICATE KEY UPDATE is_agree = ?",
        {a.ID, "", a.ApplyUser, a.ApplyTime, a.DeadTime, a.FileName, a.FileLocalFullPath, a.Devsn, a.ApplyMessage,
         entity::ApprovalStatus::Pending, a.FileLocalFullPath, a.FileLocalFullPath, a.FileName, work_order,
         a.CarrierType, "", a.HostName, a.Md5Code, a.RetCode});
    if (!res) {
      Failed(ctx, log, "[approvalRepository] [CreateApproval] insert approval failed", res.error());
      return Fail(res.error());
    }
    // Logged but not returned: by default MySQL reports no affected row when the id exists and
    // is_agree already has the wanted value, so a repeated create can arrive here without having
    // failed.
    if (!db::VerifySqlExecuteResultAffected(*res))
      log.Log(ctx, lg::Level::Error,
              "[approvalRepository] [CreateApproval] insert " + framework::record::ToLogJson(a) + " not affected rows");
    // Must follow the insert, which puts the row in place. The deadline bound above is replaced by
    // the current Unix time in seconds, as text. This is a second statement, so when it fails the
    // inserted row stays unless ext_ is a transaction that gets rolled back.
    if (a.RetCode == 8) {
      auto upd = ext_->ExecContext(ctx, "UPDATE authority_approval SET  dead_time = ?  WHERE id = ?",
                                   {std::to_string(now.Unix()), a.ID});
      if (!upd) {
        Failed(ctx, log, "[approvalRepository] [CreateApproval] update dead time failed", upd.error());
        return Fail(upd.error());
      }
    }
    // The row is already written at this point, so a failed cache write does not fail the create.
    if (cache_) {
      if (auto st = cache_->Set(ctx, "OutSourceFile:" + a.ID, boost::json::value(a.HostName)); !st)
        log.Log(ctx, lg::Level::Error,
                "[approvalRepository] [CreateApproval] set cache:" + a.ID + ",  err: " + st.error().Text(),
                {lg::Caller()});
    }
    return {};
  }

  // An empty optional means there is no such approval, an error means the query or the scan
  // failed; callers have to test for both. An empty id is answered without a query.
  Result<std::optional<entity::Approval>> GetApprovalById(const Context& ctx, const std::string& id) override {
    auto log = Method("GetApprovalById");
    if (id.empty()) return std::optional<entity::Approval>();
    auto row = ext_->QueryRowxContext(
        ctx,
        "select id, apply_user, apply_time, dead_time, file_name, file_path,devsn, apply_reason, is_agree, "
        "full_path, ori_path, ori_filename, dev_type,hostname,md5_code,approval_user from authority_approval where "
        "id = ?",
        {id});
    auto entry = db::ScanRowToPointer<ApprovalEntry>(row, [] { return std::make_unique<ApprovalEntry>(); }, EntryDests);
    if (!entry) {
      Failed(ctx, log, "[approvalRepository] [GetApprovalById] select approval failed", entry.error());
      return Fail(CodeWrap(entity::ServerInternalDatabaseOperatorFailed, " select approval failed: ", entry.error()));
    }
    // A null entry is the case of no matching row, which is not a failure.
    if (!*entry) return std::optional<entity::Approval>();
    return std::optional<entity::Approval>(ToApproval(**entry));
  }

  // Without paging, or with Limit 0, all matching approvals come back and in no promised order.
  // Offset 20 and Limit 10 give "LIMIT 20,10", which skips twenty rows and returns at most ten. A
  // failure while scanning returns the error alone, not the rows read so far.
  Result<std::vector<entity::Approval>> ListApprovalsByFilter(const Context& ctx, const entity::ApprovalFilter& f,
                                                              const std::optional<entity::Paging>& paging) override {
    auto log = Method("ListApprovalsByFilter");
    Conditions c = FilterConditions(f, true);
    std::string sql =
        "SELECT a.id,a.apply_user,a.apply_time,a.dead_time,a.file_name,a.file_path,a.devsn,a.apply_reason,a.is_agree,"
        "a.full_path,a.ori_path,a.ori_filename,a.dev_type,a.hostname,a.md5_code,a.approval_user FROM "
        "authority_approval AS a ";
    sql += WhereClause(c);
    sql += ' ';
    // Approvals sharing a deadline keep one order across pages.
    if (paging && paging->Limit != 0)
      sql += fmt::format(" ORDER BY dead_time ASC, a.id ASC LIMIT {},{}", paging->Offset, paging->Limit);
    log.Log(ctx, lg::Level::Debug, "execute sql ListApprovalsByFilter, sql: " + sql);
    // The arguments are moved out here and `c` is not used again; `sql` stays whole for the
    // failure log.
    auto rows = ext_->QueryContext(ctx, sql, std::move(c.args));
    if (!rows) {
      log.Log(ctx, lg::Level::Error, "execute sql ListApprovalsByFilter failed, sql: " + sql,
              {lg::Err(rows.error()), lg::Caller()});
      return Fail(CodeWrap(entity::ServerInternalDatabaseOperatorFailed,
                           " execute sql to ListApprovalsByFiltern by filter failed: ", rows.error()));
    }
    auto scanned = db::ScanRowsToStruct<ApprovalEntry>(*rows, EntryDests);
    if (!scanned) {
      Failed(ctx, log, "scan rows to approval by filter failed", scanned.error);
      return Fail(CodeWrap(entity::ApprovalRow2EntityFailed, " scan rows to approval by filter failed", scanned.error));
    }
    std::vector<entity::Approval> out;
    out.reserve(scanned.records.size());
    for (const auto& e : scanned.records) out.push_back(ToApproval(e));
    return out;
  }

  // Takes the list's filter but no paging, so the result is the total over all pages.
  Result<int64_t> CountApprovalByFilter(const Context& ctx, const entity::ApprovalFilter& f) override {
    auto log = Method("CountApprovalByFilter");
    Conditions c = FilterConditions(f, false);
    std::string sql = "SELECT count(id) FROM authority_approval AS a  " + WhereClause(c);
    log.Log(ctx, lg::Level::Debug, "execute sql to count approval by filter, sql: " + sql);
    std::optional<int64_t> n;
    auto st = ext_->QueryRowxContext(ctx, sql, std::move(c.args)).Scan({&n});
    // A missing row or a NULL leaves `n` empty and counts as 0; other errors are returned.
    if (!st && !db::IsNotExistsRowError(st.error())) {
      Failed(ctx, log, "execute sql to count approval by filter failed", st.error());
      return Fail(CodeWrap(entity::ServerInternalDatabaseOperatorFailed,
                           " execute sql to count approval by filter failed: ", st.error()));
    }
    return n.value_or(0);
  }

  // An empty id, an unknown id and an approval already decided all return the same no-rows error,
  // so a caller who must tell them apart has to read the approval.
  Status UpdateApprovalStatus(const Context& ctx, const std::string& id, entity::ApprovalStatus status) override {
    auto log = Method("UpdateApprovalStatus");
    if (id.empty()) return Fail(db::ErrSqlExecuteButNoRowsAffected());
    // The pending test is part of the statement, so two decisions on one approval cannot both
    // change it.
    auto res = ext_->ExecContext(ctx, "UPDATE authority_approval SET is_agree = ?  WHERE id=? AND is_agree = ?",
                                 {status, id, entity::ApprovalStatus::Pending});
    if (!res) {
      Failed(ctx, log, "[approvalRepository] [UpdateApprovalStatus] update status failed", res.error());
      return Fail(res.error());
    }
    // A count that cannot be read is no reason to doubt the statement.
    if (auto st = db::VerifySqlExecuteResultAffected(*res); !st && st.error().Is(db::ErrSqlExecuteButNoRowsAffected())) {
      log.Log(ctx, lg::Level::Error,
              "[approvalRepository] [UpdateApprovalStatus] update status fail not affected rows, id: " + id + " ",
              {lg::Caller()});
      return Fail(db::ErrSqlExecuteButNoRowsAffected());
    }
    return {};
  }

 private:
  static lg::Logger Method(const char* method) { return lg::Default().With({lg::String("method", method)}); }
  // The default argument is evaluated where Failed is called, so the log names the failing place
  // and not this helper.
  static void Failed(const Context& ctx, const lg::Logger& log, std::string_view msg, const Error& err,
                     const std::source_location& loc = std::source_location::current()) {
    log.Log(ctx, lg::Level::Error, msg, {lg::Err(err), lg::Caller(loc)});
  }

  std::shared_ptr<db::ExtContext> ext_;
  // May be null, so it is tested before use.
  std::shared_ptr<framework::cache::Cache> cache_;
};

}  // namespace

// The class lives in an unnamed namespace, so other files make a repository through this function
// and see only the interface.
std::shared_ptr<repository::ApprovalManagementRepository> NewApprovalRepo(
    std::shared_ptr<framework::database::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache) {
  return std::make_shared<ApprovalRepo>(std::move(ext), std::move(cache));
}

}  // namespace velk::infra
