/*
 * Stores peripherals, peripheral groups and the membership rows between them in three tables, and
 * turns database results into domain errors. Entities become records on the way in and records
 * become entities on the way out. Single-table work goes through the sqlbuilder executor, while
 * the peripheral list, its count and the group-wide peripheral delete are SQL text run directly on
 * the shared connection handle. Writes end in common helpers that sort out duplicate keys and
 * unchanged rows; other database failures are logged once and returned. Clearing out a group needs
 * its unshared peripherals deleted before its membership rows, because the first step reads the
 * second's data.
 */
#include "pkg/infra/peripheral/peripheral_repo.h"

#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/database/ext_context.h"
#include "framework/database/rows.h"
#include "framework/database/scan.h"
#include "framework/logger/logger.h"
#include "pkg/entity/error_code.h"
#include "pkg/infra/sqlbuilder/sqlbuilder.h"

namespace velk::infra {
namespace {

namespace db = framework::database;
namespace lg = framework::logger;
namespace sb = sqlbuilder;

// ---- persistence records ----------------------------------------------------------------------

struct terminalPeripheral {
  // Member order matters: ToRecord fills this struct by position, and eight neighbouring strings
  // would swap without a compile error. A new member has to go into the same place here, in
  // ToRecord, in sql_columns and in kPeripheralColumns.
  std::string Id, PID, VID, Brand, RegisterCode, Hostname, Manufacturer, Comment;
  int64_t SourceType = 0;
  db::Time CreateAt;
  static constexpr std::string_view TableName() { return "terminal_peripheral"; }
  // The list query reads its rows by position, so this order has to stay equal to that of
  // kPeripheralColumns. source_type is the one integer column and the only one marked AllowZero,
  // since 0 is also the member's default.
  static constexpr auto sql_columns =
      sb::Columns(sb::Column("id", &terminalPeripheral::Id), sb::Column("pid", &terminalPeripheral::PID),
                  sb::Column("vid", &terminalPeripheral::VID), sb::Column("brand", &terminalPeripheral::Brand),
                  sb::Column("register_code", &terminalPeripheral::RegisterCode),
                  sb::Column("hostname", &terminalPeripheral::Hostname),
                  sb::Column("manufacturer", &terminalPeripheral::Manufacturer),
                  sb::Column("comment", &terminalPeripheral::Comment),
                  sb::Column("source_type", &terminalPeripheral::SourceType).AllowZero(),
                  sb::Column("create_at", &terminalPeripheral::CreateAt));
};

struct terminalPeripheralGroup {
  std::string Id, Name, Comment;
  db::Time CreateAt;
  static constexpr std::string_view TableName() { return "terminal_peripheral_group"; }
  static constexpr auto sql_columns =
      sb::Columns(sb::Column("id", &terminalPeripheralGroup::Id), sb::Column("name", &terminalPeripheralGroup::Name),
                  sb::Column("comment", &terminalPeripheralGroup::Comment),
                  sb::Column("create_at", &terminalPeripheralGroup::CreateAt));
};

// One row is one membership of a peripheral in a group. It has an id of its own, which
// FindRelation returns and DeleteRelation takes.
struct terminalPeripheralRelation {
  std::string Id, PeripheralId, GroupId;
  db::Time CreateAt;
  // The same table name is also spelled out in kDeleteUnsharedPeripherals and in the join of
  // PeripheralStatement, so a rename has to reach those texts too.
  static constexpr std::string_view TableName() { return "terminal_peripherals_group_relations"; }
  static constexpr auto sql_columns =
      sb::Columns(sb::Column("id", &terminalPeripheralRelation::Id),
                  sb::Column("peripheral_id", &terminalPeripheralRelation::PeripheralId),
                  sb::Column("group_id", &terminalPeripheralRelation::GroupId),
                  sb::Column("create_at", &terminalPeripheralRelation::CreateAt));
};

terminalPeripheral ToRecord(const entity::TerminalPeripheral& p) {
  return terminalPeripheral{p.Id,           p.PID,          p.VID,
                            p.Brand,        p.RegisterCode, p.Hostname,
                            p.Manufacturer, p.Comment,      static_cast<int64_t>(p.SourceType),
                            p.CreateAt};
}

// Takes the record as an rvalue and moves its strings out, so the record must not be read
// afterwards. Members are assigned by name here, which keeps this direction independent of the
// entity's member order.
entity::TerminalPeripheral ToEntity(terminalPeripheral&& r) {
  entity::TerminalPeripheral p;
  p.Id = std::move(r.Id);
  p.PID = std::move(r.PID);
  p.VID = std::move(r.VID);
  p.RegisterCode = std::move(r.RegisterCode);
  p.Hostname = std::move(r.Hostname);
  p.Brand = std::move(r.Brand);
  p.Manufacturer = std::move(r.Manufacturer);
  p.Comment = std::move(r.Comment);
  p.SourceType = static_cast<entity::PeripheralSourceType>(r.SourceType);
  p.CreateAt = r.CreateAt;
  return p;
}

// Unlike the peripheral overload, this fills the entity by position, so it depends on the order
// id, name, comment, creation time.
entity::TerminalPeripheralGroup ToEntity(terminalPeripheralGroup&& r) {
  return entity::TerminalPeripheralGroup{std::move(r.Id), std::move(r.Name), std::move(r.Comment), r.CreateAt};
}

// ---- statements written by hand -----------------------------------------------------------------

// The ten columns in record order, so rows are read by position whatever the table's own order.
constexpr std::string_view kPeripheralColumns =
    "t.id, t.pid, t.vid, t.brand, t.register_code, t.hostname, t.manufacturer, t.comment, t.source_type, t.create_at";

// Removes the peripherals of one source that belong to the given group and to no other. With A in
// G1 only and B in both G1 and G2, a run for G1 deletes A and keeps B, because B still has a row
// whose group_id differs from G1. Membership is read from the relation table, so once the group's
// relations are gone the IN list is empty and nothing is deleted. The relation rows themselves are
// left in place.
constexpr std::string_view kDeleteUnsharedPeripherals =
    "DELETE FROM terminal_peripheral WHERE source_type = ? AND id IN (SELECT r.peripheral_id FROM "
    "terminal_peripherals_group_relations AS r WHERE r.group_id = ?) AND NOT EXISTS (SELECT 1 FROM "
    "terminal_peripherals_group_relations AS o WHERE o.peripheral_id = terminal_peripheral.id AND o.group_id <> ?);";

// ---- errors -------------------------------------------------------------------------------------

// Code 300001 and the cause in one chain: "<code text><between><cause text>".
Error DatabaseFailed(std::string_view between, const Error& cause) {
  const Error code = entity::ServerInternalDatabaseOperatorFailed.Err();
  return Error::WithCauses(code.Text() + std::string(between) + cause.Text(), {code, cause});
}

// As yields null when the error holds no MySQL error, so failures of another kind, such as a lost
// connection, are not taken for duplicates.
bool IsDuplicateKey(const Error& e) {
  const auto* m = e.As<db::MySQLError>();
  return m != nullptr && m->Number == 1062;  // ER_DUP_ENTRY
}

bool IsNoRowChanged(const Error& e) { return e.Is(db::ErrSqlExecuteButNoRowsAffected()); }

// Holds no state between calls beyond its two shared pointers. Each method builds its own logger
// and statement, so conditions from one call cannot leak into the next.
class TerminalPeripheralRepo final : public repository::TerminalPeripheralRepository {
 public:
  TerminalPeripheralRepo(std::shared_ptr<db::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache)
      : ext_(std::move(ext)), cache_(std::move(cache)) {}

  Status CreatePeripheral(const Context& ctx, const entity::TerminalPeripheral& p) override {
    auto log = Log("CreatePeripheral");
    return Insert(ctx, log, ToRecord(p), entity::EntityPeripheralAlreadyExist);
  }

  Status DeletePeripheral(const Context& ctx, const std::string& id) override {
    auto log = Log("DeletePeripheral");
    // The delete runs while the arguments are evaluated; Remove only judges the status it gets.
    // The text passed last goes between the code's text and the cause's text in the error.
    return Remove(ctx, log, Exec(ctx, log).WhereKey("id", id).Delete(terminalPeripheral{}),
                  ":delete perpheral failed: ");
  }

  Result<entity::TerminalPeripheral> GetPeripheralById(const Context& ctx, const std::string& id) override {
    auto log = Log("GetPeripheralById");
    // The row is not checked here; the scan below is the single place where a missing row and a
    // real failure are told apart. A missing row gets the domain's own error and is not logged as
    // a failure.
    auto row = Exec(ctx, log).WhereKey("id", id).Once(terminalPeripheral{});
    terminalPeripheral rec;
    if (auto st = sb::StructScan(row, rec); !st) {
      if (db::IsNotExistsRowError(st.error())) return Fail(entity::EntityPeripheralNotExist);
      return Fail(Failed(ctx, log, DatabaseFailed(" GetPeripheralById scanRowToPointer failed: ", st.error())));
    }
    return ToEntity(std::move(rec));
  }

  // A null filter lists the whole catalogue. Null paging leaves out both the limit and the
  // ordering, so callers must not rely on row order then.
  Result<std::vector<entity::TerminalPeripheral>> ListPeripheralsByFilter(
      const Context& ctx, const entity::TerminalPeripheralFilter* filter, const entity::Paging* paging) override {
    auto log = Log("ListPeripheralsByFilter");
    std::string head = "SELECT ";
    head += kPeripheralColumns;
    head += " FROM terminal_peripheral AS t";
    const sb::Statement st = PeripheralStatement(std::move(head), filter, paging);
    LogQuery(ctx, log, st.text);
    auto rows = ext_->QueryContext(ctx, st.text, st.values);
    if (!rows) return Fail(Failed(ctx, log, DatabaseFailed(": ", rows.error()), st.text));
    auto scanned = db::ScanRowsToStruct<terminalPeripheral>(*rows, [](terminalPeripheral& r) { return sb::Fields(r); });
    // A scan failure is returned as it is, without code 300001, whereas a query that fails to run
    // gets that code from DatabaseFailed.
    if (!scanned) return Fail(Failed(ctx, log, scanned.error, st.text));
    std::vector<entity::TerminalPeripheral> out;
    out.reserve(scanned.records.size());
    for (auto& r : scanned.records) out.push_back(ToEntity(std::move(r)));
    return out;
  }

  Result<int64_t> CountPeripheralsByFilter(const Context& ctx,
                                           const entity::TerminalPeripheralFilter* filter) override {
    auto log = Log("CountPeripheralsByFilter");
    // Paging has to be null here: a count yields a single row, and an offset of 20, say, would
    // skip it. Sharing PeripheralStatement with the list keeps the total in step with the
    // conditions the pages are read with.
    const sb::Statement st = PeripheralStatement("SELECT COUNT(1) FROM terminal_peripheral AS t", filter, nullptr);
    LogQuery(ctx, log, st.text);
    // The optional lets a NULL be told from a number; an unset value and a missing row are both
    // reported as 0.
    std::optional<int64_t> n;
    if (auto s = ext_->QueryRowxContext(ctx, st.text, st.values).Scan({&n}); !s) {
      if (db::IsNotExistsRowError(s.error())) return 0;
      return Fail(Failed(ctx, log, DatabaseFailed(": ", s.error()), st.text));
    }
    return n.value_or(0);
  }

  Status CreateGroup(const Context& ctx, const entity::TerminalPeripheralGroup& g) override {
    auto log = Log("CreateGroup");
    return Insert(ctx, log, terminalPeripheralGroup{g.Id, g.Name, g.Comment, g.CreateAt},
                  entity::EntityPeripheralGroupAlreadyExist);
  }

  // Only name and comment are placed in the record; the id serves as the key and the creation time
  // is left unset. An update that changes no row is success, so an unknown id is not reported here
  // and a caller that needs to know must look the group up with GetGroupById.
  Status UpdateGroup(const Context& ctx, const entity::TerminalPeripheralGroup& g) override {
    auto log = Log("UpdateGroup");
    terminalPeripheralGroup set;  // an empty comment is not assigned
    set.Name = g.Name;
    set.Comment = g.Comment;
    auto st = Exec(ctx, log).WhereKey("id", g.Id).Update(set);
    if (st || IsNoRowChanged(st.error())) return {};
    if (IsDuplicateKey(st.error())) return Fail(entity::EntityPeripheralGroupAlreadyExist);
    return Fail(Failed(ctx, log, DatabaseFailed(":update terminal peripheral group failed: ", st.error())));
  }

  Status DeleteGroup(const Context& ctx, const std::string& id) override {
    auto log = Log("DeleteGroup");
    return Remove(ctx, log, Exec(ctx, log).WhereKey("id", id).Delete(terminalPeripheralGroup{}),
                  ":delete perpheral group failed: ");
  }

  Result<entity::TerminalPeripheralGroup> GetGroupById(const Context& ctx, const std::string& id) override {
    auto log = Log("GetGroupById");
    auto row = Exec(ctx, log).WhereKey("id", id).Once(terminalPeripheralGroup{});
    terminalPeripheralGroup rec;
    if (auto st = sb::StructScan(row, rec); !st) {
      if (db::IsNotExistsRowError(st.error())) return Fail(entity::EntityPeripheralGroupNotExist);
      return Fail(Failed(ctx, log, DatabaseFailed(" GetGroupById scanRowToPointer failed: ", st.error())));
    }
    return ToEntity(std::move(rec));
  }

  Result<std::vector<entity::TerminalPeripheralGroup>> ListGroupsByFilter(
      const Context& ctx, const entity::TerminalPeripheralGroupFilter* filter, const entity::Paging* paging) override {
    auto log = Log("ListGroupsByFilter");
    auto ex = GroupCondition(Exec(ctx, log), filter);
    if (paging != nullptr) {
      // The id keeps pages apart when several groups share a creation second.
      ex.Order("create_at ASC, id", true).Limit(paging->Offset, paging->Limit);
    }
    auto rows = ex.Find(terminalPeripheralGroup{});
    if (!rows) {
      // A "no row" error from Find means an empty list to the caller, not a failure.
      if (db::IsNotExistsRowError(rows.error())) return std::vector<entity::TerminalPeripheralGroup>{};
      return Fail(Failed(ctx, log, DatabaseFailed(": ", rows.error())));
    }
    std::vector<entity::TerminalPeripheralGroup> out;
    while (rows->Next()) {
      terminalPeripheralGroup rec;
      if (auto st = sb::StructScan(*rows, rec); !st)
        return Fail(Failed(ctx, log, Error::Wrap("scan rows to *infra.terminalPeripheralGroup failed", st.error())));
      out.push_back(ToEntity(std::move(rec)));
    }
    // Next returns false both at the end of the rows and when reading breaks off. Without this
    // check a connection lost halfway would pass a shortened list off as complete.
    if (Error e = rows->Err())
      return Fail(Failed(ctx, log, Error::Wrap("scan rows to *infra.terminalPeripheralGroup failed", e)));
    return out;
  }

  Result<int64_t> CountGroupsByFilter(const Context& ctx,
                                      const entity::TerminalPeripheralGroupFilter* filter) override {
    auto log = Log("CountGroupsByFilter");
    // Uses the same GroupCondition as ListGroupsByFilter, so the total and the pages follow one
    // set of conditions.
    auto n = GroupCondition(Exec(ctx, log), filter).Count(terminalPeripheralGroup{});
    if (!n) return Fail(Failed(ctx, log, DatabaseFailed(": ", n.error())));
    return *n;
  }

  Status CreateRelation(const Context& ctx, const entity::TerminalPeripheralGroupRelations& r) override {
    auto log = Log("CreateRelation");
    return Insert(ctx, log, terminalPeripheralRelation{r.Id, r.PeripheralId, r.GroupId, r.CreateAt},
                  entity::EntityPeripheralGroupRelationAlreadyExist);
  }

  Result<std::string> FindRelation(const Context& ctx, const std::string& peripheral_id,
                                   const std::string& group_id) override {
    auto log = Log("FindRelation");
    // Both are keys: either one left out would match another pair.
    auto row = Exec(ctx, log)
                   .WhereKey("peripheral_id", peripheral_id)
                   .WhereKey("group_id", group_id)
                   .Once(terminalPeripheralRelation{});
    terminalPeripheralRelation rec;
    if (auto st = sb::StructScan(row, rec); !st) {
      if (db::IsNotExistsRowError(st.error())) return Fail(entity::EntityPeripheralGroupRelationNotExist);
      return Fail(Failed(ctx, log, DatabaseFailed(" FindRelation scanRowToPointer failed: ", st.error())));
    }
    // The move is written out because rec.Id is a member of a local, not a local itself, and would
    // otherwise be copied.
    return std::move(rec.Id);
  }

  Status DeleteRelation(const Context& ctx, const std::string& id) override {
    auto log = Log("DeleteRelation");
    return Remove(ctx, log, Exec(ctx, log).WhereKey("id", id).Delete(terminalPeripheralRelation{}), ": ");
  }

  // Drops every membership of the group but neither the group nor its peripherals. When unshared
  // peripherals are to go too, DeleteUnsharedPeripheralsOfGroup has to run first, since it finds
  // them through these rows.
  Status DeleteRelationsByGroupId(const Context& ctx, const std::string& group_id) override {
    auto log = Log("DeleteRelationsByGroupId");
    return Remove(ctx, log, Exec(ctx, log).WhereKey("group_id", group_id).Delete(terminalPeripheralRelation{}),
                  ": ");
  }

  Status DeleteUnsharedPeripheralsOfGroup(const Context& ctx, const std::string& group_id,
                                          entity::PeripheralSourceType source) override {
    auto log = Log("DeleteUnsharedPeripheralsOfGroup");
    // An empty group id ends as success before any SQL is run.
    if (group_id.empty()) return NothingToDo(ctx, log);
    log.Log(ctx, lg::Level::Info, "execute sql:" + std::string(kDeleteUnsharedPeripherals), {lg::Caller()});
    // The values follow the placeholders in order: the source, the group whose members are
    // candidates, and the same group again as the one left out of the "belongs elsewhere" test.
    // The number of deleted rows is not looked at, so removing none is success.
    auto res = ext_->ExecContext(ctx, kDeleteUnsharedPeripherals, {source, group_id, group_id});
    if (!res) return Fail(Failed(ctx, log, DatabaseFailed(":delete perpheral failed: ", res.error())));
    return {};
  }

  // Returns a second repository that runs on the given handle and shares this one's cache. This
  // object keeps its own handle, so only calls made through the returned repository take part in
  // the transaction.
  std::shared_ptr<repository::TerminalPeripheralRepository> UseTransaction(
      std::shared_ptr<db::ExtContext> ext) const override {
    return std::make_shared<TerminalPeripheralRepo>(std::move(ext), cache_);
  }

 private:
  static lg::Logger Log(const char* method) { return lg::Default().With({lg::String("method", method)}); }

  sb::Executor Exec(const Context& ctx, const lg::Logger& log) const { return sb::Exec(ctx, *ext_, log); }

  // The default location is evaluated at the call, so the log names the line in the calling method
  // and not this helper. The same holds for Failed and Insert.
  static void LogQuery(const Context& ctx, const lg::Logger& log, std::string_view sql,
                       std::source_location loc = std::source_location::current()) {
    log.Log(ctx, lg::Level::Debug, "query sql:" + std::string(sql), {lg::Caller(loc)});
  }

  // Logs a failure at error level and hands it on.
  static Error Failed(const Context& ctx, const lg::Logger& log, Error err, std::string_view sql = {},
                      std::source_location loc = std::source_location::current()) {
    std::vector<lg::Attr> attrs{lg::Err(err), lg::Caller(loc)};
    if (!sql.empty()) attrs.push_back(lg::String("sql", std::string(sql)));
    log.Log(ctx, lg::Level::Error, "sql failed", std::move(attrs));
    return err;
  }

  static Status NothingToDo(const Context& ctx, const lg::Logger& log) {
    log.Log(ctx, lg::Level::Debug, "empty key, no row to change");
    return {};
  }

  // An insert of every column. A unique key met is the entity's own "already exists" code: two
  // requests that both passed the service's check end here.
  template <class R>
  Status Insert(const Context& ctx, const lg::Logger& log, const R& rec, ErrorCode exists,
                std::source_location loc = std::source_location::current()) {
    // loc is passed on to Create and Failed so that log entries point at the public method that
    // asked for the insert. A duplicate key returns before Failed and is therefore not logged here
    // as an error.
    auto st = Exec(ctx, log).Create(rec, loc);
    if (st) return {};
    if (IsDuplicateKey(st.error())) return Fail(exists);
    return Fail(Failed(ctx, log, DatabaseFailed(": ", st.error()), {}, loc));
  }

  // A delete that removed no row is success.
  static Status Remove(const Context& ctx, const lg::Logger& log, Status st, std::string_view between) {
    // The status is tested first, so error() is read only when there is one.
    if (st || IsNoRowChanged(st.error())) return {};
    return Fail(Failed(ctx, log, DatabaseFailed(between, st.error())));
  }

  // " WHERE ..." of the peripheral list and count. A group condition joins the memberships;
  // without one the catalogue is read alone, so each peripheral counts once.
  static sb::Statement PeripheralStatement(std::string head, const entity::TerminalPeripheralFilter* filter,
                                           const entity::Paging* paging) {
    // This executor is bound to no connection; it just gathers clauses, and Build puts them after
    // head. The join goes into head instead, because it must stand before WHERE in the finished
    // text.
    sb::Executor tail;
    if (filter != nullptr) {
      const auto& groups = filter->GroupIdFilter;
      // A list holding one empty string counts as no group condition, the same as an empty list.
      // So {} and {""} read the catalogue alone, while {"g1"} and any list of two or more entries
      // bring in the join.
      const bool by_group = groups.size() > 1 || (groups.size() == 1 && !groups.front().empty());
      if (by_group) {
        head += " INNER JOIN terminal_peripherals_group_relations AS r ON t.id = r.peripheral_id";
        tail = tail.Where("r.group_id", groups);
      }
      tail = tail.Where("t.pid", filter->PID).Where("t.vid", filter->VID);
    }
    if (paging != nullptr) {
      // The id keeps pages apart when several peripherals share a creation second.
      tail.Order("t.create_at ASC, t.id", true).Limit(paging->Offset, paging->Limit);
    }
    return tail.Build(std::move(head));
  }

  // A null filter returns the executor unchanged, which selects all groups.
  static sb::Executor GroupCondition(sb::Executor ex, const entity::TerminalPeripheralGroupFilter* filter) {
    if (filter == nullptr) return ex;
    return ex.Where("name", filter->GroupNameFilter);
  }

  // All SQL goes through this handle, either by way of Exec or directly, which is why exchanging
  // it in UseTransaction is enough to move every method onto another one.
  std::shared_ptr<db::ExtContext> ext_;
  std::shared_ptr<framework::cache::Cache> cache_;
};

}  // namespace

std::shared_ptr<repository::TerminalPeripheralRepository> NewTerminalPeripheralRepo(
    std::shared_ptr<framework::database::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache) {
  return std::make_shared<TerminalPeripheralRepo>(std::move(ext), std::move(cache));
}

}  // namespace velk::infra
