/*
 * Stores instructions in table instruction_execute and their push records in
 * instruction_push_record, and keeps a one-hour cache of the instructions. A single read looks in
 * the cache, and on a miss takes a ticket, reads the table and fills the cache under that ticket.
 * A write first collects the cache keys its rows touch, fences them, runs its statement and lets
 * the fence go; creates and updates then refill the cache from the table. That order keeps a read
 * of the former rows from being cached after a write. Push records and filter lists go to the
 * table without the cache.
 */
#include "pkg/infra/instruction/instruction_repo.h"

#include <fmt/format.h>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "framework/cache/cache.h"
#include "framework/cache/write_fence.h"
#include "framework/database/ext_context.h"
#include "framework/database/rows.h"
#include "framework/database/scan.h"
#include "framework/logger/logger.h"
#include "framework/record/bind.h"
#include "framework/record/log.h"
#include "framework/record/tree.h"
#include "framework/record/write.h"
#include "pkg/entity/error_code.h"

namespace velk::infra {
namespace {

namespace lg = framework::logger;
namespace db = framework::database;
namespace rec = framework::record;
namespace ca = framework::cache;
using entity::Instruction;
using entity::InstructionPushRecord;

// One hour, applied by FillKey to the entries it writes, so an entry is read from the table again
// at the latest after that time.
constexpr std::chrono::seconds kValidity{3600};
// The order is shared by three places that must change together: Columns(), the argument list in
// Create and the "ie." column list spelled out in ListInstructionByFilter. A column moved in just
// one of them would land in the wrong field.
constexpr const char* kColumns =
    "instruction_id,instruction_status,object_type,object_id,outer_id,custom_key,executor_type,executor_id,create_at,"
    "issue_at,update_at";
// Same order as PushColumns() and as the four arguments that BatchCreateInstructionPushRecord
// binds for each record.
constexpr const char* kPushColumns = "id,instruction_id,target_object_id,instruction_status";

// Holds the whole instruction as JSON. The other three kinds of entry hold only ids or statuses,
// so this is the one place where type and content survive.
std::string IdKey(const std::string& id) { return "instruction:id:" + id; }
// Holds just the instruction id, as does the custom-key entry; a lookup through either goes on to
// the id entry for the record.
std::string OuterIdKey(const std::string& outer) { return "instruction:outerId:" + outer; }
std::string CustomKeyKey(const std::string& key) { return "instruction:customKey:" + key; }
// Holds a JSON object from instruction id to status for one object, for example {"i1":0,"i2":3}.
// It goes stale when an instruction of the object is created, deleted or changes status.
std::string ObjectIdKey(const std::string& object) { return "instruction:objectId:" + object; }
// Filled from the table's rows: removed after Redis comes back from older data, and read again.
const ca::Fills kFills({"instruction:id:", "instruction:outerId:", "instruction:customKey:", "instruction:objectId:"});

// Every entry that names the instruction or holds its status.
void AddKeysOf(std::set<std::string>& keys, const Instruction& i) {
  // The set matters to callers that add several rows: instructions of the same object share one
  // object entry, which is then fenced once.
  keys.insert(IdKey(i.Id));
  keys.insert(OuterIdKey(i.OuterId));
  keys.insert(CustomKeyKey(i.CustomKey));
  keys.insert(ObjectIdKey(i.ObjectId));
}

// What the cache holds for a row a write has made final: the row as the table now holds it, with
// what the table does not keep (type, content, the fraction of a second) from the writer's copy.
Instruction Merged(const Instruction& row, const Instruction& mine) {
  // Starting from the row lets a concurrent change of status or executor win over the writer's
  // older copy; only what the table cannot give back is taken from `mine`.
  Instruction out = row;
  out.Type = mine.Type;
  out.Content = mine.Content;
  // The same instant to the second, however the column rounds it.
  auto keep = [](framework::utils::Time& t, const framework::utils::Time& m) {
    // The difference is first taken in whole seconds, so that instants far apart leave early and
    // the multiplication into nanoseconds below cannot overflow.
    int64_t sec = t.Unix() - m.Unix();
    if (sec < -1 || sec > 1) return;
    int64_t ns = sec * 1000000000LL + (t.Nanosecond() - m.Nanosecond());
    // The writer's time is kept when the two lie less than one second apart. With 0.6 s written
    // and 1.0 s read back, sec is 1 and ns is 1000000000 - 600000000 = 400000000, so the writer's
    // 0.6 stays. With 1.2 s written and 0.0 s read, ns is -1200000000 and the row's time stands,
    // since another write must have set it.
    if (ns > -1000000000LL && ns < 1000000000LL) t = m;
  };
  // Each time is judged by itself, so a row whose issue time was changed by someone else still
  // gets the fraction of its creation time back.
  keep(out.CreateAt, mine.CreateAt);
  keep(out.IssueAt, mine.IssueAt);
  keep(out.UpdateAt, mine.UpdateAt);
  return out;
}

// The eleven columns in statement order.
std::vector<db::Dest> Columns(Instruction& i) {
  // The destinations point into `i`, so it must stay in place and alive until the scan is done.
  return {&i.Id,         &i.Status,     &i.ObjectType, &i.ObjectId, &i.OuterId,  &i.CustomKey,
          &i.ExecutorType, &i.ExecutorId, &i.CreateAt,   &i.IssueAt,  &i.UpdateAt};
}

// A push-record row: every column but the id may be NULL.
struct PushRecordEntry {
  std::string Id;
  // An empty optional stands for NULL here; ScanPushRecords turns it into an empty string or
  // status 0 for the entity.
  std::optional<std::string> InstructionId;
  std::optional<std::string> TargetObjectId;
  std::optional<int16_t> InstructionStatus;
};

// Follows the order of kPushColumns; the pointers lead into `e`, which must outlive the scan.
std::vector<db::Dest> PushColumns(PushRecordEntry& e) {
  return {&e.Id, &e.InstructionId, &e.TargetObjectId, &e.InstructionStatus};
}

// "<code><what><cause>" with the code first, as the list and batch statements report; `what`
// carries its own blanks.
Error CodeFirst(entity::ErrorCode code, std::string_view what, const Error& cause) {
  // Nothing is put between the three parts, so with `what` as ": " the text reads "<code>:
  // <cause>". The code and the cause are both handed on as causes as well as being in the text.
  return Error::WithCauses(fmt::format("{}{}{}", code.Text(), what, cause.Text()), {code.Err(), cause});
}

// JSON, because the result is logged through lg::Raw or set into the JSON text of FilterText
// without further quoting.
std::string ListText(const std::vector<std::string>& v) { return rec::ToJson(v); }

// Builds the JSON by hand. The doubled braces are how fmt writes a single one, an unset optional
// becomes null, and the object id goes through ToJson so that it arrives quoted and escaped.
std::string FilterText(const entity::InstructionFilter& f) {
  auto opt = [](const auto& o) { return o ? fmt::format("{}", *o) : std::string("null"); };
  return fmt::format(
      R"({{"id_filter":{},"custom_key_filter":{},"outer_id_filter":{},"object_id_filter":{},"object_type_filter":{},"type_filter":{},"status_filter":{},"need_content":{}}})",
      ListText(f.IdFilter), ListText(f.CustomKeyFilter), ListText(f.OuterIdFilter),
      f.ObjectIdFilter ? rec::ToJson(*f.ObjectIdFilter) : std::string("null"), opt(f.ObjectTypeFilter),
      opt(f.TypeFilter), opt(f.StatusFilter), f.NeedContent ? "true" : "false");
}

// A row count that cannot be had counts as no rows affected. Callers only log on false, so neither
// case fails a write that the database has accepted.
bool AffectedSome(const db::ExecResult& r) {
  auto n = r.RowsAffected();
  return n && *n >= 1;
}

// Cache entries are stored as JSON string values, even when the string itself contains JSON; the
// readers below ask for exactly that kind with if_string().
boost::json::value Text(std::string s) { return boost::json::value(boost::json::string(s)); }

using StatusMap = std::map<std::string, int64_t>;

// Holds no state but the two shared pointers, so what one call knows about another passes through
// the table and the cache. Getters and writers meet in the helpers of the private part: FillKey
// for what enters the cache, FenceKeys for what leaves it.
class InstructionRepo final : public repository::InstructionRepository {
 public:
  InstructionRepo(std::shared_ptr<db::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache)
      : ext_(std::move(ext)), cache_(std::move(cache)) {}

  // ---- push records -------------------------------------------------------------------------

  Status BatchCreateInstructionPushRecord(const Context& ctx,
                                          const std::vector<InstructionPushRecord>& records) override {
    auto log = Method("BatchCreateInstructionPushRecord", lg::Int("count", static_cast<int64_t>(records.size())));
    // Without records the statement would end after VALUES, which is not valid SQL; having nothing
    // to store is a success.
    if (records.empty()) return {};
    // A record stored already stays as it is: the same id always describes the same push.
    std::string sql = std::string("INSERT IGNORE INTO instruction_push_record (") + kPushColumns + ") VALUES ";
    db::Args args;
    for (std::size_t i = 0; i < records.size(); ++i) {
      // One group of placeholders for each record: two records give "(?,?,?,?),(?,?,?,?)" and
      // eight arguments. The arguments below must be added in the order of kPushColumns, or values
      // would shift between columns.
      sql += i == 0 ? "(?,?,?,?)" : ",(?,?,?,?)";
      const auto& r = records[i];
      args.emplace_back(r.Id);
      args.emplace_back(r.InstructionId);
      args.emplace_back(r.TargetObjectId);
      args.emplace_back(static_cast<int64_t>(r.InstructionStatus));
    }
    auto res = ext_->ExecContext(ctx, sql, std::move(args));
    if (!res) {
      log.Log(Context::Background(), lg::Level::Error, "execute sql to create instructionPushRecord failed",
              {lg::Err(res.error()), lg::Caller()});
      // One statement carries the whole batch, so its error is reported for the batch and not for
      // a single record.
      return Fail(CodeFirst(entity::ServerInternalDatabaseOperatorFailed, ": ", res.error()));
    }
    return {};
  }

  // Ids without a row are simply absent from the result, and the rows come in the order the
  // database gives them, so a caller must match them by id and not by position.
  Result<std::vector<InstructionPushRecord>> BatchGetInstructionPushRecord(
      const Context& ctx, const std::vector<std::string>& ids) override {
    auto log = Method("BatchGetInstructionPushRecord", lg::Raw("ids", ListText(ids)));
    // An empty list would make a statement without a condition: nothing can match it.
    if (ids.empty()) return std::vector<InstructionPushRecord>{};
    // The text holds the placeholders and the values what they stand for; both have to come from
    // the same call so that their numbers agree.
    auto in = db::BuildInArrayCondition(ids);
    std::string sql = std::string("SELECT ") + kPushColumns + " FROM instruction_push_record WHERE id IN " + in.text;
    auto rows = ext_->QueryContext(ctx, sql, std::move(in.values));
    if (!rows) {
      log.Log(Context::Background(), lg::Level::Error, "execute sql to query InstructionPushRecord  failed",
              {lg::Err(rows.error()), lg::Caller()});
      return Fail(CodeFirst(entity::ServerInternalDatabaseOperatorFailed, ":query InstructionPushRecord  failed: ",
                            rows.error()));
    }
    auto scanned = ScanPushRecords(*rows);
    // ScanPushRecords has already logged the cause and put the code first; this adds only which
    // method was reading.
    if (!scanned) return Fail(Error::Wrap("BatchGetInstructionPushRecord scanRowsToPointer failed", scanned.error()));
    return scanned;
  }

  // An instruction without push records gives an empty list and not an error.
  Result<std::vector<InstructionPushRecord>> ListInstructionPushRecordByInstructionId(
      const Context& ctx, const std::string& instruction_id, const entity::Paging&) override {
    auto log = Method("ListInstructionPushRecordByInstructionId", lg::String("instructionId", instruction_id));
    auto rows = ext_->QueryContext(
        ctx, std::string("SELECT ") + kPushColumns + " FROM instruction_push_record WHERE instruction_id = ?",
        {instruction_id});
    if (!rows) {
      log.Log(Context::Background(), lg::Level::Error,
              "execute sql to query instructionPushRecord by instructionId failed",
              {lg::Err(rows.error()), lg::Caller()});
      return Fail(CodeFirst(entity::ServerInternalDatabaseOperatorFailed,
                            ":query instructionPushRecord by instructionId failed: ", rows.error()));
    }
    auto scanned = ScanPushRecords(*rows);
    if (!scanned)
      return Fail(Error::Wrap("ListInstructionPushRecordByInstructionId scanRowsToPointer failed", scanned.error()));
    return scanned;
  }

  Result<int64_t> CountInstructionPushRecordByInstructionId(const Context& ctx,
                                                            const std::string& instruction_id) override {
    auto log = Method("CountInstructionPushRecordByInstructionId", lg::String("instructionId", instruction_id));
    // COUNT(*) without grouping returns exactly one row, so an unknown instruction gives 0; a scan
    // error here means that the statement or the conversion failed.
    int64_t n = 0;
    auto st = ext_->QueryRowxContext(ctx, "SELECT COUNT(*) FROM instruction_push_record WHERE instruction_id = ?",
                                     {instruction_id})
                  .Scan({&n});
    if (!st) {
      log.Log(Context::Background(), lg::Level::Error,
              "execute sql to count instructionPushRecord by instructionId sql failed",
              {lg::Err(st.error()), lg::Caller()});
      return Fail(CodeFirst(entity::ServerInternalDatabaseOperatorFailed, ": ", st.error()));
    }
    return n;
  }

  // ---- the mirror ---------------------------------------------------------------------------

  Status BatchDeleteById(const Context& ctx, const std::vector<std::string>& ids) override {
    // The column name is set into the SQL text as it is, so it has to be a literal such as this
    // one, never input. The last argument says which kind of key the values are and must agree
    // with the column.
    return BatchDelete(ctx, "BatchDeleteById", "instruction_id", ids, false);
  }

  Status BatchDeleteByOuterId(const Context& ctx, const std::vector<std::string>& outer_ids) override {
    return BatchDelete(ctx, "BatchDeleteByOuterId", "outer_id", outer_ids, true);
  }

  // Keys that match no instruction are left out of the result without an error; BatchGet describes
  // the order of what is returned.
  Result<std::vector<Instruction>> BatchGetByCustomKey(const Context& ctx,
                                                       const std::vector<std::string>& keys) override {
    return BatchGet(ctx, "BatchGetByCustomKey", keys, Kind::kCustomKey);
  }

  Result<std::vector<Instruction>> BatchGetById(const Context& ctx, const std::vector<std::string>& ids) override {
    return BatchGet(ctx, "BatchGetById", ids, Kind::kId);
  }

  Result<std::vector<Instruction>> BatchGetByOuterId(const Context& ctx,
                                                     const std::vector<std::string>& outer_ids) override {
    return BatchGet(ctx, "BatchGetByOuterId", outer_ids, Kind::kOuterId);
  }

  // Sets the executor and the issue time of several instructions at once. Instructions that were
  // cached before return to the cache with the new values; the others are loaded by a later read.
  Status BatchUpdateInstructionExecute(const Context& ctx,
                                       const entity::BatchUpdateInstructionExecuteDTO& dto) override {
    auto log = Method("BatchUpdateInstructionExecute", rec::LogAttr("dto", dto));
    // An empty list would make a statement without a condition: there is nothing to update.
    if (dto.InstructionIds.empty()) return {};
    // Records cached now keep their type and content through the change.
    std::vector<Instruction> cached;
    // Only the id entries are fenced: executor and issue time appear in no other entry. The
    // outer-id and custom-key entries hold ids and the object entry holds statuses, none of which
    // this statement changes.
    std::set<std::string> keys;
    for (const auto& id : dto.InstructionIds) {
      keys.insert(IdKey(id));
      // This must come before the fence, which invalidates these entries. Read afterwards they
      // would be gone, and type and content with them, since the table has no column for either.
      if (auto hit = GetByIdFromCache(ctx, log, id); hit) cached.push_back(std::move(*hit));
    }
    {
      // The fence lives as long as this block. Refill has to run after it is released, because
      // tickets taken under a standing fence would not be usable.
      auto fence = FenceKeys(ctx, log, keys);
      auto in = db::BuildInArrayCondition(dto.InstructionIds);
      // The three SET values come first and the ids after them, in the order of the placeholders
      // in the statement.
      db::Args args{dto.ExecutorType, dto.ExecutorId, dto.IssueAt};
      for (auto& v : in.values) args.push_back(std::move(v));
      std::string sql =
          "UPDATE instruction_execute SET executor_type=?, executor_id=?, issue_at=?   WHERE  instruction_id IN " +
          in.text + " ";
      auto res = ext_->ExecContext(ctx, sql, std::move(args));
      if (!res) {
        log.Log(ctx, lg::Level::Error,
                "execute sql to batch update instruction_execute failed, err: " + res.error().Text(), {lg::Caller()});
        // Leaving here releases the fence and skips the refill, so the next read takes the
        // unchanged rows from the table.
        return Fail(CodeFirst(entity::ServerInternalDatabaseOperatorFailed, " batch update instruction_execute failed ",
                              res.error()));
      }
      // No affected rows is logged and still counts as success.
      if (auto st = db::VerifySqlExecuteResultAffected(*res); !st) {
        log.Log(ctx, lg::Level::Error,
                "execute sql to batch update instruction_execute succeed but no rows affected, err: " +
                    st.error().Text(),
                {lg::Caller()});
      }
    }  // released: what follows is a read like any other
    // The index entries were not touched, so only the id entries are written again.
    Refill(ctx, log, cached, false);
    return {};
  }

  // Inserts the row, then puts its id, outer-id and custom-key entries into the cache. The caller
  // gets the database's own error on failure, without an entity code before it.
  Status Create(const Context& ctx, const Instruction& i) override {
    auto log = Method("Create", rec::LogAttr("instruction", i));
    {
      std::set<std::string> keys;
      // A new row makes cached entries wrong too: a map already cached for the object would lack
      // this instruction for up to an hour if its key were not fenced.
      AddKeysOf(keys, i);
      auto fence = FenceKeys(ctx, log, keys);
      auto res = ext_->ExecContext(
          ctx, std::string("INSERT INTO instruction_execute (") + kColumns + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {i.Id, i.Status, i.ObjectType, i.ObjectId, i.OuterId, i.CustomKey, i.ExecutorType, i.ExecutorId, i.CreateAt,
           i.IssueAt, i.UpdateAt});
      if (!res) {
        log.Log(ctx, lg::Level::Error, "create instruction_execute execContext fail, err: " + res.error().Text(),
                {lg::Caller()});
        return Fail(res.error());
      }
      if (!AffectedSome(*res))
        log.Log(ctx, lg::Level::Error, "create instruction_execute no rows affected", {lg::Caller()});
    }  // released: what follows is a read like any other
    // The instruction passed in supplies the type and content that the row cannot. The object's
    // map is not refilled; the next GetByObjectId builds it from the table.
    Refill(ctx, log, {i}, true);
    return {};
  }

  // Deleting an id that has no row is a success with a log line; the cache entry of that id is
  // invalidated all the same.
  Status DeleteById(const Context& ctx, const std::string& id) override {
    auto log = Method("DeleteById", lg::String("id", id));
    return DeleteRow(ctx, log, "instruction_id", "DELETE FROM instruction_execute WHERE instruction_id=?", id,
                     IdKey(id));
  }

  Status DeleteByOuterId(const Context& ctx, const std::string& outer_id) override {
    auto log = Method("DeleteByOuterId", lg::String("outerId", outer_id));
    // The key handed over is the one of the argument; the keys of the other entries come from the
    // rows that DeleteRow reads first.
    return DeleteRow(ctx, log, "outer_id", "DELETE FROM instruction_execute WHERE outer_id=?", outer_id,
                     OuterIdKey(outer_id));
  }

  Result<Instruction> GetByCustomKey(const Context& ctx, const std::string& key) override {
    auto log = Method("GetByCustomKey", lg::String("customKey", key));
    if (auto hit = GetByIndexFromCache(ctx, log, CustomKeyKey(key)); hit) return hit;
    // Taken before the read: a write that lands after it keeps this read out of the cache.
    auto ticket = cache_->Ticket(ctx, CustomKeyKey(key));
    // Type and content are not among the columns, so an instruction read from the table has them
    // at their defaults, while one from the cache may carry them.
    Instruction i;
    auto dests = Columns(i);
    auto st = ext_->QueryRowxContext(ctx, std::string("SELECT ") + kColumns + " FROM instruction_execute WHERE custom_key=?",
                                     {key})
                  .Scan(std::span<const db::Dest>(dests));
    if (!st) {
      log.Log(ctx, lg::Level::Error, "execute sql to get instruction by customKey failed, err: " + st.error().Text(),
              {lg::Caller()});
      // Here a missing row has an error of its own. GetById and GetByOuterId answer
      // ServerInternalDatabaseOperatorFailed for a missing row as for a failed query.
      if (st.error().Is(db::ErrNoRows())) return Fail(entity::InstructionNotExist);
      return Fail(entity::ServerInternalDatabaseOperatorFailed);
    }
    (void)FillKey(ctx, CustomKeyKey(key), ticket, i.Id, false);
    // The outcome of the fill is dropped, so a cache that fails does not stop the caller from
    // getting the row.
    return i;
  }

  Result<Instruction> GetById(const Context& ctx, const std::string& id) override {
    auto log = Method("GetById", lg::String("id", id));
    if (auto hit = GetByIdFromCache(ctx, log, id); hit) return hit;
    // As in the other getters, the ticket has to come before the query, or a write between the two
    // would go unnoticed.
    auto ticket = cache_->Ticket(ctx, IdKey(id));
    Instruction i;
    auto dests = Columns(i);
    auto st = ext_->QueryRowxContext(ctx, std::string("SELECT ") + kColumns + " FROM instruction_execute WHERE instruction_id=?",
                                     {id})
                  .Scan(std::span<const db::Dest>(dests));
    if (!st) {
      log.Log(ctx, lg::Level::Error, "execute sql to get instruction by id failed, err: " + st.error().Text(),
              {lg::Caller()});
      return Fail(entity::ServerInternalDatabaseOperatorFailed);
    }
    // This fill is strict: if Redis fails, the caller gets ServerInternalError although the row
    // was read. A fill kept out by a concurrent write is no failure, and the row is returned.
    if (auto w = FillKey(ctx, IdKey(id), ticket, rec::ToJson(i), true); !w) {
      log.Log(ctx, lg::Level::Error, "update instruction:id cache fail, err: " + w.error().Text(), {lg::Caller()});
      return Fail(entity::ServerInternalError);
    }
    return i;
  }

  Result<Instruction> GetByOuterId(const Context& ctx, const std::string& outer_id) override {
    auto log = Method("GetByOuterId", lg::String("outerId", outer_id));
    if (auto hit = GetByIndexFromCache(ctx, log, OuterIdKey(outer_id)); hit) return hit;
    auto ticket = cache_->Ticket(ctx, OuterIdKey(outer_id));
    Instruction i;
    auto dests = Columns(i);
    auto st = ext_->QueryRowxContext(ctx, std::string("SELECT ") + kColumns + " FROM instruction_execute WHERE outer_id=?",
                                     {outer_id})
                  .Scan(std::span<const db::Dest>(dests));
    if (!st) {
      log.Log(ctx, lg::Level::Error, "execute sql to get instruction by outerId failed, err: " + st.error().Text(),
              {lg::Caller()});
      return Fail(entity::ServerInternalDatabaseOperatorFailed);
    }
    // Only the id is stored. The record itself enters the cache through GetById, BatchGetById or
    // Refill, and until then a lookup by outer id still misses and reads the table. The fill is
    // strict, as in GetById.
    if (auto w = FillKey(ctx, OuterIdKey(outer_id), ticket, i.Id, true); !w) {
      log.Log(ctx, lg::Level::Error, "update instruction:outerid cache fail, err: " + w.error().Text(), {lg::Caller()});
      return Fail(entity::ServerInternalError);
    }
    return i;
  }

  // Reads from the table alone and joins the conditions with AND. With no condition set the
  // statement has no WHERE and returns the whole table, so BatchGet calls it only with keys that
  // are still missing.
  Result<std::vector<Instruction>> ListInstructionByFilter(const Context& ctx,
                                                           const entity::InstructionFilter& f) override {
    auto log = Method("ListInstructionByFilter", lg::Raw("filter", FilterText(f)));
    std::vector<std::string> conds;
    db::Args args;
    // Adds the condition and its values together. The values of `args` must follow the order of
    // `conds`, because the placeholders are filled by position. An empty list sets no condition
    // instead of one that matches nothing.
    auto in_list = [&](const char* column, const std::vector<std::string>& values) {
      if (values.empty()) return;
      auto in = db::BuildInArrayCondition(values);
      conds.push_back(std::string(column) + " IN" + in.text);
      for (auto& v : in.values) args.push_back(std::move(v));
    };
    in_list("ie.instruction_id", f.IdFilter);
    in_list("ie.custom_key", f.CustomKeyFilter);
    in_list("ie.outer_id", f.OuterIdFilter);
    // An empty object id counts as not given, just like an unset one.
    if (f.ObjectIdFilter && !f.ObjectIdFilter->empty()) {
      conds.emplace_back("ie.object_id = ?");
      args.emplace_back(*f.ObjectIdFilter);
    }
    // Type 0 (terminal) and status 0 (ready-pushed) set no condition.
    if (f.ObjectTypeFilter && *f.ObjectTypeFilter != 0) {
      conds.emplace_back("ie.object_type = ?");
      args.emplace_back(static_cast<int64_t>(*f.ObjectTypeFilter));
    }
    if (f.StatusFilter && *f.StatusFilter != 0) {
      conds.emplace_back("ie.instruction_status = ?");
      args.emplace_back(static_cast<int64_t>(*f.StatusFilter));
    }
    std::string sql =
        "SELECT ie.instruction_id,ie.instruction_status,ie.object_type,ie.object_id,ie.outer_id,ie.custom_key,"
        "ie.executor_type,ie.executor_id,ie.create_at,ie.issue_at,ie.update_at FROM instruction_execute AS ie ";
    if (!conds.empty()) {
      sql += " WHERE ";
      // Two conditions A and B become " WHERE A AND B "; the values never enter this text, only
      // their placeholders.
      for (std::size_t k = 0; k < conds.size(); ++k) sql += (k ? " AND " : "") + conds[k];
      sql += " ";
    }
    sql += " ";
    auto rows = ext_->QueryContext(ctx, sql, std::move(args));
    if (!rows) {
      log.Log(ctx, lg::Level::Error,
              fmt::format("execute sql ListInstructionByFilter by filter failed, sql: {}, err: {}", sql,
                          rows.error().Text()),
              {lg::Caller()});
      return Fail(CodeFirst(entity::ServerInternalDatabaseOperatorFailed,
                            " execute sql to ListInstructionByFilter by filter failed: ", rows.error()));
    }
    // Columns binds each row to a new record, so the SELECT above has to name its columns in that
    // function's order.
    auto scanned = db::ScanRowsToStruct<Instruction>(*rows, Columns);
    if (!scanned) {
      log.Log(ctx, lg::Level::Error, "scan rows to instruction by filter failed", {lg::Err(scanned.error), lg::Caller()});
      return Fail(CodeFirst(entity::DatabaseRow2EntityFailed, " scan rows to instruction by filter failed", scanned.error));
    }
    // The records are a member of a local, which a plain return would copy; the move hands the
    // vector over instead.
    return std::move(scanned.records);
  }

  // Answers from the object's map of statuses, cached or read from the table. The map is sorted by
  // key, so the ids come out in ascending string order. An object without instructions gives an
  // empty list.
  Result<std::vector<std::string>> ListInstructionIdByObjectId(const Context& ctx, const std::string& object_id,
                                                               const entity::ObjectInstructionFilter* filter) override {
    auto log = Method("ListInstructionIdByObjectId", lg::String("objectId", object_id));
    auto map = GetByObjectId(ctx, log, object_id);
    if (!map) {
      log.Log(ctx, lg::Level::Error, "get instruction failed, err: " + map.error().Text(), {lg::Caller()});
      return Fail(map.error());
    }
    std::vector<std::string> out;
    for (const auto& [id, status] : *map) {
      // Without a filter, or with its status unset, each id passes. A status of 0 does filter here
      // and keeps only ids with status 0, unlike in ListInstructionByFilter, where 0 sets no
      // condition.
      if (filter && filter->StatusFilter && status != *filter->StatusFilter) continue;
      out.push_back(id);
    }
    return out;
  }

  // Changes one status and brings the cache in line: the id entry is written again and the
  // object's map is dropped. An unknown id is logged and reported as success.
  Status UpdateStatus(const Context& ctx, const entity::UpdateInstructionStatusDTO& dto) override {
    auto log = Method("UpdateStatus", rec::LogAttr("dto", dto));
    // The instruction as it stands (its cached record keeps the type and content) names its
    // object's map, which the change makes stale too.
    std::optional<Instruction> found;
    // Has to happen before the fence invalidates the entry. The table is the second choice: it
    // names the object as well but knows neither type nor content.
    if (auto hit = GetByIdFromCache(ctx, log, dto.InstructionId); hit) {
      found = std::move(*hit);
    } else {
      auto rows = ReadRows(ctx, "instruction_id", {dto.InstructionId});
      if (!rows) {
        log.Log(ctx, lg::Level::Error, "update instruction_execute execContext fail, err: " + rows.error().Text(),
                {lg::Caller()});
        return Fail(rows.error());
      }
      if (!rows->empty()) found = std::move(rows->front());
    }
    {
      std::set<std::string> keys{IdKey(dto.InstructionId)};
      // If neither cache nor table knows the instruction, its object is unknown too and only the
      // id entry can be fenced.
      if (found) keys.insert(ObjectIdKey(found->ObjectId));
      auto fence = FenceKeys(ctx, log, keys);
      auto res = ext_->ExecContext(ctx, "UPDATE instruction_execute SET instruction_status=? WHERE instruction_id=?",
                                   {dto.InstructionStatus, dto.InstructionId});
      if (!res) {
        log.Log(ctx, lg::Level::Error, "update instruction_execute execContext fail, err: " + res.error().Text(),
                {lg::Caller()});
        // The fence is released on the way out and the cache is not refilled; later reads go to
        // the table.
        return Fail(res.error());
      }
      if (!AffectedSome(*res))
        log.Log(ctx, lg::Level::Error, "update instruction_execute no rows affected", {lg::Caller()});
    }  // released: what follows is a read like any other
    // Nothing is known to put back into the cache, so the call ends here without an error.
    if (!found) {
      log.Log(ctx, lg::Level::Error, "get instruction failed, err: " + entity::InstructionNotExist.Text(),
              {lg::Caller()});
      return {};
    }
    found->Status = dto.InstructionStatus;
    // Refill reads the row once more, so the cached status is the one the table holds by then,
    // even if another writer came in between. The object's map waits for the next GetByObjectId.
    Refill(ctx, log, {*found}, true);
    return {};
  }

  // The returned repository runs its statements on `ext` and shares this one's cache. Its fences
  // are given the same `ext`, so that they follow the transaction the change belongs to. This
  // repository stays as it is.
  std::shared_ptr<InstructionRepository> UseTransaction(std::shared_ptr<db::ExtContext> ext) override {
    return std::make_shared<InstructionRepo>(std::move(ext), cache_);
  }

 private:
  // Decides three things in BatchGet: the key prefix, the filter list to set, and whether an entry
  // holds the whole record (kId) or only the instruction id (the other two).
  enum class Kind { kId, kOuterId, kCustomKey };

  // Binds the method name and its main argument once, so each line logged through the result
  // carries both.
  static lg::Logger Method(const char* op, lg::Attr arg) {
    return lg::Default().With({lg::String("method", op), std::move(arg)});
  }

  // Turns rows into entities in two steps, since the entity's fields have no room for NULL. A scan
  // error gives up the whole list instead of returning part of it.
  Result<std::vector<InstructionPushRecord>> ScanPushRecords(db::Rows& rows) {
    auto scanned = db::ScanRowsToStruct<PushRecordEntry>(rows, PushColumns);
    if (!scanned) {
      lg::Default().Log(Context::Background(), lg::Level::Error, "query instructionPushRecords failed",
                        {lg::String("repository", "instructionRepository"),
                         lg::String("method", "scanInstructionPushRecordRowsToPointer"), lg::Err(scanned.error),
                         lg::Caller()});
      return Fail(CodeFirst(entity::ServerInternalDatabaseOperatorFailed, ": ", scanned.error));
    }
    std::vector<InstructionPushRecord> out;
    out.reserve(scanned.records.size());
    for (auto& e : scanned.records) {
      InstructionPushRecord r;
      r.Id = std::move(e.Id);
      // NULL becomes a plain default: a row with id "p1", no instruction, target "d7" and no
      // status gives "p1", "", "d7" and status 0. Callers cannot tell such a status from a stored
      // 0.
      r.InstructionId = e.InstructionId.value_or("");
      r.TargetObjectId = e.TargetObjectId.value_or("");
      r.InstructionStatus = static_cast<entity::InstructionStatus>(e.InstructionStatus.value_or(0));
      out.push_back(std::move(r));
    }
    return out;
  }

  // The rows to go name the entries to fence: read first, a failure reported as the statement's.
  Status DeleteRow(const Context& ctx, const lg::Logger& log, const char* column, const char* sql,
                   const std::string& arg, const std::string& arg_key) {
    // Reading the rows and deleting them report a failure in the same way, with the database's own
    // error.
    auto failed = [&](const Error& e) -> Status {
      log.Log(ctx, lg::Level::Error, "delete instruction_execute execContext fail, err: " + e.Text(), {lg::Caller()});
      return Fail(e);
    };
    auto rows = ReadRows(ctx, column, {arg});
    if (!rows) return failed(rows.error());
    // The key of the argument is fenced even when no row matches, so an entry left over from a row
    // already gone is invalidated too.
    std::set<std::string> keys{arg_key};
    // Deleting by one column makes the entries under the other keys stale as well; only the row
    // knows those keys.
    for (const auto& i : *rows) AddKeysOf(keys, i);
    // Held until the method returns, hence across the delete. Nothing is refilled afterwards, as
    // the rows are gone.
    auto fence = FenceKeys(ctx, log, keys);
    auto res = ext_->ExecContext(ctx, sql, {arg});
    if (!res) return failed(res.error());
    if (!AffectedSome(*res)) log.Log(ctx, lg::Level::Error, "delete instruction_execute no rows affected", {lg::Caller()});
    return {};
  }

  // `column` and `by_outer` describe the same choice, once for the SQL and once for the cache key.
  // If they disagreed, the requested keys would be fenced under the wrong prefix.
  Status BatchDelete(const Context& ctx, const char* op, const char* column, const std::vector<std::string>& keys,
                     bool by_outer) {
    auto log = Method(op, lg::Raw(by_outer ? "outerIds" : "ids", ListText(keys)));
    // An empty list would make a statement without a condition: there is nothing to delete.
    if (keys.empty()) return {};
    auto failed = [&](const Error& e) -> Status {
      log.Log(ctx, lg::Level::Error, "execute sql to batch delete instruction failed, err: " + e.Text(), {lg::Caller()});
      return Fail(CodeFirst(entity::ServerInternalDatabaseOperatorFailed, " batch delete instruction failed ", e));
    };
    // The rows to go name the entries to fence: read first, a failure reported as the statement's.
    auto rows = ReadRows(ctx, column, keys);
    if (!rows) return failed(rows.error());
    std::set<std::string> fenced;
    // The requested keys go in first, found or not; the rows then add their remaining entries.
    // Duplicates fall together in the set.
    for (const auto& k : keys) fenced.insert(by_outer ? OuterIdKey(k) : IdKey(k));
    for (const auto& i : *rows) AddKeysOf(fenced, i);
    // Must stand before the delete runs and lasts until the return, so a read that began on the
    // former rows cannot cache them.
    auto fence = FenceKeys(ctx, log, fenced);
    auto in = db::BuildInArrayCondition(keys);
    std::string sql = std::string("DELETE FROM instruction_execute   WHERE  ") + column + " IN " + in.text + " ";
    auto res = ext_->ExecContext(ctx, sql, std::move(in.values));
    if (!res) return failed(res.error());
    // Having deleted nothing is logged only: the rows are absent, which is what was asked for.
    if (auto st = db::VerifySqlExecuteResultAffected(*res); !st) {
      log.Log(ctx, lg::Level::Error,
              "execute sql to batchdelete instruction succeed but no rows affected, err: " + st.error().Text(),
              {lg::Caller()});
    }
    return {};
  }

  // Serves what it can from the cache and fetches the rest with one query. Hits come first and
  // table rows after them, so the order of `keys` is not kept: for a, b, c with only b cached the
  // result is b, followed by a and c in the database's order. A repeated key gives its record
  // twice when cached but once when read from the table.
  Result<std::vector<Instruction>> BatchGet(const Context& ctx, const char* op, const std::vector<std::string>& keys,
                                            Kind kind) {
    auto log = Method(op, lg::Raw("keys", ListText(keys)));
    std::vector<Instruction> out;
    std::vector<std::string> missed;
    for (const auto& k : keys) {
      // An outer-id or custom-key lookup hits only if both the index entry and the id entry it
      // leads to are there; lacking either, the key joins the missed ones.
      Result<Instruction> hit = kind == Kind::kId          ? GetByIdFromCache(ctx, log, k)
                                : kind == Kind::kOuterId   ? GetByIndexFromCache(ctx, log, OuterIdKey(k))
                                                           : GetByIndexFromCache(ctx, log, CustomKeyKey(k));
      if (hit) {
        out.push_back(std::move(*hit));
        continue;
      }
      const char* what = kind == Kind::kId ? "id" : kind == Kind::kOuterId ? "outerId" : "customKey";
      log.Log(ctx, lg::Level::Debug, fmt::format("get instruction from cache failed, {}: {}", what, k));
      missed.push_back(k);
    }
    if (missed.empty()) return out;
    // Taken before the read: a write that lands after it keeps this read out of the cache.
    std::map<std::string, ca::FillTicket> tickets;
    // One ticket for each distinct key; a repeated key keeps its first.
    for (const auto& k : missed) tickets.try_emplace(k, cache_->Ticket(ctx, KeyOf(kind, k)));
    // Exactly one of the three lists is set, so the query has a single IN condition; `missed` is
    // not empty here, so it cannot read the whole table.
    entity::InstructionFilter filter;
    (kind == Kind::kId ? filter.IdFilter : kind == Kind::kOuterId ? filter.OuterIdFilter : filter.CustomKeyFilter) =
        missed;
    auto listed = ListInstructionByFilter(ctx, filter);
    if (!listed) {
      log.Log(ctx, lg::Level::Error, "invoke ListInstructionByFilter failed, err: " + listed.error().Text(),
              {lg::Caller()});
      return Fail(listed.error());
    }
    for (auto& i : *listed) {
      // `k` refers into `i`, so the fill has to come before `i` is moved into the result.
      const std::string& k = kind == Kind::kId ? i.Id : kind == Kind::kOuterId ? i.OuterId : i.CustomKey;
      // The text must match the requested key exactly. A row that the database matched more
      // loosely, say without regard to case, has no ticket: it is returned but not cached.
      if (auto t = tickets.find(k); t != tickets.end())
        (void)FillKey(ctx, KeyOf(kind, k), t->second, kind == Kind::kId ? rec::ToJson(i) : i.Id, false);
      out.push_back(std::move(i));
    }
    return out;
  }

  // The counterpart of the lookups in BatchGet: tickets and fills must use the key that those
  // lookups read.
  static std::string KeyOf(Kind kind, const std::string& k) {
    return kind == Kind::kId ? IdKey(k) : kind == Kind::kOuterId ? OuterIdKey(k) : CustomKeyKey(k);
  }

  // A miss, a failed read or an undecodable entry is 300051; an undecodable entry is cleared.
  Result<Instruction> GetByIdFromCache(const Context& ctx, const lg::Logger& log, const std::string& id) {
    auto cached = cache_->Get(ctx, IdKey(id));
    if (!cached) return Fail(entity::InstructionNotExist);
    // Null when the entry is not a JSON string; that counts as undecodable, the same as text that
    // does not parse or does not bind to an instruction.
    const auto* text = cached->if_string();
    Instruction i;
    bool ok = false;
    if (text != nullptr) {
      auto tree = rec::ParseJson(std::string_view(*text));
      ok = tree && rec::BindInto(*tree, i).has_value();
    }
    if (!ok) {
      log.Log(ctx, lg::Level::Error, "get instruction from cache failed, err: undecodable entry under " + IdKey(id),
              {lg::Caller()});
      (void)cache_->Clear(ctx, IdKey(id));
      // The entry was cleared above, so the caller's read of the table can put a good one in its
      // place instead of failing here until the hour is over.
      return Fail(entity::InstructionNotExist);
    }
    return i;
  }

  // The outer-id and custom-key entries hold the instruction id.
  Result<Instruction> GetByIndexFromCache(const Context& ctx, const lg::Logger& log, const std::string& key) {
    auto cached = cache_->Get(ctx, key);
    if (!cached) return Fail(entity::InstructionNotExist);
    const auto* id = cached->if_string();
    if (id == nullptr) return Fail(entity::InstructionNotExist);
    // The id entry may be missing while the index entry is still there; that is a miss for the
    // caller, which then reads the table.
    return GetByIdFromCache(ctx, log, std::string(*id));
  }

  Result<StatusMap> GetByObjectIdFromCache(const Context& ctx, const lg::Logger& log, const std::string& object_id) {
    auto cached = cache_->Get(ctx, ObjectIdKey(object_id));
    if (!cached) return Fail(entity::InstructionNotExist);
    const auto* text = cached->if_string();
    StatusMap map;
    bool ok = false;
    if (text != nullptr) {
      auto tree = rec::ParseJson(std::string_view(*text));
      if (tree && tree->is_object()) {
        // An empty object is a valid entry: it records that the object has no instructions and
        // spares the query.
        ok = true;
        for (const auto& m : tree->as_object()) {
          // One value that is not an integer rejects the whole entry. {"i1":0,"i2":3} is taken,
          // while {"i1":0,"i2":"3"} is cleared and read again from the table, so a partial map is
          // never returned.
          if (!m.value().is_int64()) {
            ok = false;
            break;
          }
          map[std::string(m.key())] = m.value().as_int64();
        }
      }
    }
    if (!ok) {
      log.Log(ctx, lg::Level::Error, "get instruction from cache failed, err: undecodable entry under " +
                                         ObjectIdKey(object_id),
              {lg::Caller()});
      (void)cache_->Clear(ctx, ObjectIdKey(object_id));
      return Fail(entity::InstructionNotExist);
    }
    return map;
  }

  // An object without rows gives an empty map and not an error.
  Result<StatusMap> GetByObjectIdFromDB(const Context& ctx, const lg::Logger& log, const std::string& object_id) {
    auto rows = ext_->QueryContext(ctx, "SELECT instruction_id,instruction_status FROM instruction_execute WHERE object_id=?",
                                   {object_id});
    if (!rows) {
      log.Log(ctx, lg::Level::Error, "execute sql to get instruction by objectId failed, err: " + rows.error().Text(),
              {lg::Caller()});
      return Fail(entity::ServerInternalDatabaseOperatorFailed);
    }
    // A row that does not convert is skipped; a cursor that fails part-way fails the read, so a
    // partial map is never taken (and cached) for the whole.
    StatusMap map;
    while (rows->Next()) {
      // Declared inside the loop so that a row starts from fresh values and cannot inherit those
      // of the one before.
      std::string id;
      int64_t status = 0;
      if (auto s = rows->Scan({&id, &status}); !s) {
        log.Log(ctx, lg::Level::Error, "execute sql to scan instruction , err: " + s.error().Text(), {lg::Caller()});
        continue;
      }
      map[id] = status;
    }
    // Next() returns false both at the end of the rows and on a failure; only this check tells a
    // complete map from one cut short.
    if (Error e = rows->Err()) {
      log.Log(ctx, lg::Level::Error, "execute sql to get instruction by objectId failed, err: " + e.Text(),
              {lg::Caller()});
      return Fail(entity::ServerInternalDatabaseOperatorFailed);
    }
    return map;
  }

  // Cache first, then ticket, table and fill. The order of the last three keeps a map read before
  // a status change from being stored after it.
  Result<StatusMap> GetByObjectId(const Context& ctx, const lg::Logger& log, const std::string& object_id) {
    if (auto hit = GetByObjectIdFromCache(ctx, log, object_id); hit) return hit;
    auto ticket = cache_->Ticket(ctx, ObjectIdKey(object_id));
    auto map = GetByObjectIdFromDB(ctx, log, object_id);
    if (!map) return map;
    boost::json::object o;
    // Writes the form that GetByObjectIdFromCache reads back; an empty map is stored as {} and is
    // a hit the next time.
    for (const auto& [id, status] : *map) o[id] = status;
    if (auto w = FillKey(ctx, ObjectIdKey(object_id), ticket, boost::json::serialize(o), true); !w)
      return Fail(entity::ServerInternalError);
    return map;
  }

  // Writes `value` under `key` unless a write since `ticket` keeps it out, which is no error: the
  // read stands, uncached. With `strict`, Redis not answering is an error, as a failed write is.
  Status FillKey(const Context& ctx, const std::string& key, const ca::FillTicket& ticket, const std::string& value,
                 bool strict) {
    // An unusable ticket means that nothing may be written. Without `strict` the cause does not
    // matter and the fill counts as done.
    if (!ticket.Usable) {
      // A write under way, or Redis out of reach: only the latter fails a strict fill.
      if (strict && ticket.Failure) return Fail(ticket.Failure);
      return {};
    }
    auto w = cache_->Fill(ctx, key, ticket, Text(value), {ca::WithCacheValidity(kValidity)});
    // A failed write is returned with or without `strict`; callers that fill without it drop the
    // error or log it.
    if (!w) return Fail(w.error());
    return {};
  }

  // The keys are fenced before a write changes their rows and released once the change is final,
  // so no read of the former rows can be cached after the write. A cache failure after the table
  // write is logged and never returned: with Redis out of reach the write goes on, and the
  // invalidation is owed until Redis answers again.
  ca::WriteFence FenceKeys(const Context& ctx, const lg::Logger& log, const std::set<std::string>& keys) {
    // The set gives each key once and in sorted order.
    auto fence = ca::WriteFence::TakeOrOwe(ctx, cache_, ext_, std::vector<std::string>(keys.begin(), keys.end()));
    if (fence.Failure())
      log.Log(ctx, lg::Level::Error, "invalidate instruction cache fail, err: " + fence.Failure().Text(),
              {lg::Caller()});
    // The caller must hold the result in a named variable until its statement has run; a discarded
    // fence would be released at once and guard nothing.
    return fence;
  }

  // The rows whose `column` holds one of `values`, from the table alone; the database's own error.
  Result<std::vector<Instruction>> ReadRows(const Context& ctx, const char* column,
                                            const std::vector<std::string>& values) {
    // `values` must not be empty, as there would be no list for the IN. Callers see to that: they
    // pass a single value or return early on an empty list.
    auto in = db::BuildInArrayCondition(values);
    auto rows = ext_->QueryContext(
        ctx, std::string("SELECT ") + kColumns + " FROM instruction_execute WHERE " + column + " IN " + in.text,
        std::move(in.values));
    if (!rows) return Fail(rows.error());
    auto scanned = db::ScanRowsToStruct<Instruction>(*rows, Columns);
    if (!scanned) return Fail(scanned.error);
    return std::move(scanned.records);
  }

  // Once a write is final, the records it changed go back to the cache (with `index`, their
  // outer-id and custom-key entries too), read from the table under tickets taken before the read:
  // a later write that comes in between keeps them out, and one that came before shows in the row.
  void Refill(const Context& ctx, const lg::Logger& log, const std::vector<Instruction>& mine, bool index) {
    // Also keeps ReadRows from getting an empty list of ids.
    if (mine.empty()) return;
    // The pointers lead into `mine`, which the caller keeps alive for the length of this call.
    std::map<std::string, const Instruction*> by_id;
    std::map<std::string, ca::FillTicket> tickets;
    std::vector<std::string> ids;
    auto ticket = [&](const std::string& key) { tickets.try_emplace(key, cache_->Ticket(ctx, key)); };
    for (const auto& m : mine) {
      // If an instruction appears twice, the first copy is used, and it supplies the type and
      // content.
      if (!by_id.try_emplace(m.Id, &m).second) continue;
      ids.push_back(m.Id);
      ticket(IdKey(m.Id));
      if (index) {
        ticket(OuterIdKey(m.OuterId));
        ticket(CustomKeyKey(m.CustomKey));
      }
    }
    // The tickets are all taken by now. The query must not move above that loop, or a write
    // between query and ticket would let an old row into the cache.
    auto rows = ReadRows(ctx, "instruction_id", ids);
    if (!rows) {
      // The write itself has succeeded, so a failure here is logged and not returned; later reads
      // fill the cache instead.
      log.Log(ctx, lg::Level::Error, "get instruction failed, err: " + rows.error().Text(), {lg::Caller()});
      return;
    }
    auto fill = [&](const std::string& key, const std::string& value, const char* failed) {
      auto t = tickets.find(key);
      // Tickets were taken for the keys in `mine`. If the row now has another outer id or custom
      // key, there is no ticket for it and the entry is left out.
      if (t == tickets.end()) return;
      if (auto w = FillKey(ctx, key, t->second, value, false); !w)
        log.Log(ctx, lg::Level::Error, failed + w.error().Text(), {lg::Caller()});
    };
    for (const auto& row : *rows) {
      auto m = by_id.find(row.Id);
      if (m == by_id.end()) continue;
      fill(IdKey(row.Id), rec::ToJson(Merged(row, *m->second)), "update instruction:id cache fail, err: ");
      if (!index) continue;
      // The index entries come from the row and not from `mine`, so they name what the table holds
      // now.
      fill(OuterIdKey(row.OuterId), row.Id, "update instruction:outerid cache fail, err: ");
      fill(CustomKeyKey(row.CustomKey), row.Id, "update instruction:customKey cache fail, err: ");
    }
  }

  // The database or transaction that statements run on and that fences are tied to; UseTransaction
  // makes a repository with another one.
  std::shared_ptr<db::ExtContext> ext_;
  // Shared with the repositories that UseTransaction returns, so a change made through one of them
  // invalidates what this one reads.
  std::shared_ptr<framework::cache::Cache> cache_;
};

}  // namespace

// The only way to the class from outside, as it lives in the unnamed namespace; callers see just
// the interface. Both pointers are kept for the repository's lifetime.
std::shared_ptr<repository::InstructionRepository> NewInstructionRepo(
    std::shared_ptr<framework::database::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache) {
  return std::make_shared<InstructionRepo>(std::move(ext), std::move(cache));
}

}  // namespace velk::infra
