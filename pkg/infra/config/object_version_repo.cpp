/*
 * Stores version records in object_version and caches each row as JSON under a key made from its
 * id. Reads by id try the cache first and fill it from the table, using a ticket taken before the
 * table is read. Writes fence the keys before they touch the rows; create and update then release
 * the fence and refill the cache from the table, while the deletes leave the keys empty. Single
 * writes fail when the fence cannot be taken, but the batch delete goes on. The object holds only
 * the database context and the cache.
 */
#include "pkg/infra/config/object_version_repo.h"

#include <fmt/format.h>

#include <boost/json/value.hpp>
#include <chrono>
#include <map>
#include <string>
#include <vector>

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

// One hour. WriteCache passes it with each fill, so a cached row expires even if no write removes
// it earlier.
constexpr std::chrono::seconds kValidity{3600};
// The order must match Columns() and the value list in CreateVersion, because values are bound by
// position. ListObjectVersionByFilter spells out the same seven columns with the "ov." prefix, so
// a new column has to be added there as well.
constexpr const char* kColumns = "id,version_type,object_type,object_id,version_content,create_at,update_at";

// Id "7" gives "objectVersion:id:7". The prefix is repeated in kFills below, and the two must stay
// equal for these entries to be covered there.
std::string CacheKey(const std::string& id) { return "objectVersion:id:" + id; }
// Filled from the table's rows: removed after Redis comes back from older data, and read again.
const framework::cache::Fills kFills({"objectVersion:id:"});

// The columns in the order every statement lists them.
std::vector<db::Dest> Columns(entity::ObjectVersion& v) {
  // These are pointers into `v`, so the record must stay alive and in place until the scan is
  // done.
  return {&v.Id, &v.VersionType, &v.ObjectType, &v.ObjectId, &v.VersionContent, &v.CreateAt, &v.UpdateAt};
}

// "<code> <what>: <cause>" with the code first, as the list and batch statements report.
Error CodeFirst(entity::ErrorCode code, std::string_view what, const Error& cause) {
  // Nothing is inserted between `what` and the cause, so a separator has to come from `what`: with
  // "batch delete object version failed " and cause X the text ends in "failed X".
  return Error::WithCauses(fmt::format("{} {}{}", code.Text(), what, cause.Text()), {code.Err(), cause});
}

std::string IdsText(const std::vector<std::string>& ids) { return rec::ToJson(ids); }

class ObjectVersionRepo final : public repository::ObjectVersionRepository {
 public:
  ObjectVersionRepo(std::shared_ptr<db::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache)
      : ext_(std::move(ext)), cache_(std::move(cache)) {}

  // Ids without a row are no error: if the statement affects nothing, that is logged and the call
  // still succeeds. The fence lives to the end of the method, so it covers the delete.
  Status BatchDeleteVersionById(const Context& ctx, const std::vector<std::string>& ids) override {
    auto log = Method("BatchDeleteVersionById", lg::Raw("ids", IdsText(ids)));
    // An empty list would make a statement without a condition: there is nothing to delete.
    if (ids.empty()) return {};
    std::vector<std::string> keys;
    for (const auto& id : ids) keys.push_back(CacheKey(id));
    // The batch delete only logs a failed invalidation: it is owed, and the rows go all the same.
    auto fence = framework::cache::WriteFence::TakeOrOwe(ctx, cache_, ext_, std::move(keys));
    if (fence.Failure())
      log.Log(ctx, lg::Level::Error, "delete object version cache fail, err:" + fence.Failure().Text(), {lg::Caller()});
    auto in = db::BuildInArrayCondition(ids);
    // in.text has to be used before in.values is moved into the call below; the two belong
    // together, one placeholder per value.
    std::string sql = "DELETE FROM object_version  WHERE  id IN " + in.text + " ";
    auto res = ext_->ExecContext(ctx, sql, std::move(in.values));
    if (!res) {
      log.Log(ctx, lg::Level::Error, "execute sql to batch delete object version failed, err:" + res.error().Text(),
              {lg::Caller()});
      return Fail(
          CodeFirst(entity::ServerInternalDatabaseOperatorFailed, "batch delete object version failed ", res.error()));
    }
    if (auto st = db::VerifySqlExecuteResultAffected(*res); !st) {
      log.Log(ctx, lg::Level::Error,
              "execute sql to batchdelete object version succeed but no rows affected, err:" + st.error().Text(),
              {lg::Caller()});
    }
    return {};
  }

  // The result does not follow the order of `ids`: cached records come first, then the rows from
  // the table. Ids found in neither place are simply absent, so callers must match by Id and not
  // by position.
  Result<std::vector<entity::ObjectVersion>> BatchGetVersionById(const Context& ctx,
                                                                 const std::vector<std::string>& ids) override {
    auto log = Method("BatchGetVersionById", lg::Raw("ids", IdsText(ids)));
    std::vector<entity::ObjectVersion> out;
    std::vector<std::string> missed;
    for (const auto& id : ids) {
      auto v = GetFromCache(ctx, log, id);
      if (v) {
        out.push_back(std::move(*v));
      } else {
        log.Log(ctx, lg::Level::Debug, "get object version from cache failed, id:" + id);
        missed.push_back(id);
      }
    }
    // This return is also what keeps the filter below from being empty. ListObjectVersionByFilter
    // leaves out its WHERE clause for an empty IdFilter and would read the whole table.
    if (missed.empty()) return out;
    // Taken before the read: a write that lands after it keeps this read out of the cache.
    std::map<std::string, framework::cache::FillTicket> tickets;
    // For an id that is listed twice, try_emplace keeps the first ticket, which is the earlier and
    // so the stricter one.
    for (const auto& id : missed) tickets.try_emplace(id, cache_->Ticket(ctx, CacheKey(id)));
    entity::ObjectVersionFilter filter;
    filter.IdFilter = missed;
    auto listed = ListObjectVersionByFilter(ctx, filter);
    if (!listed) {
      log.Log(ctx, lg::Level::Error,
              fmt::format("invoke ListObjectVersionByFilter failed, cacheMissIds:{}", IdsText(missed)),
              {lg::Err(listed.error()), lg::Caller()});
      // One failed table read fails the whole call; records already found in the cache are not
      // returned alone.
      return Fail(listed.error());
    }
    for (auto& v : *listed) {
      // A row is cached only if its Id equals a requested id exactly, since only those have a
      // ticket. Another row the database matched is still returned. WriteCache needs the record
      // intact, so it runs before the move.
      if (auto t = tickets.find(v.Id); t != tickets.end())
        (void)WriteCache(ctx, t->second, v, log, "update object version cache fail, err:");
      out.push_back(std::move(v));
    }
    return out;
  }

  // Inserts the row under a fence, then caches it by reading it back. The last step's result is
  // returned, so an error can also mean that the row was inserted but could not be read back or
  // cached.
  Status CreateVersion(const Context& ctx, const entity::ObjectVersion& version) override {
    auto log = Method("CreateVersion", rec::LogAttr("version", version));
    {
      auto fence = FenceKeys(ctx, log, {CacheKey(version.Id)}, "create object version cache fail, err:");
      if (!fence) return Fail(fence.error());
      auto res =
          ext_->ExecContext(ctx, std::string("INSERT INTO object_version (") + kColumns + ") VALUES(?,?,?,?,?,?,?)",
                            {version.Id, version.VersionType, version.ObjectType, version.ObjectId,
                             version.VersionContent, version.CreateAt, version.UpdateAt});
      if (!res) {
        log.Log(ctx, lg::Level::Error, "create object version execContext fail, err:" + res.error().Text(),
                {lg::Caller()});
        return Fail(res.error());
      }
      if (!AffectedSome(*res))
        log.Log(ctx, lg::Level::Error, "create object version no rows affected", {lg::Caller()});
    }  // released: the fill below is a read like any other
    return Refill(ctx, log, version.Id, "create object version cache fail, err:");
  }

  // The fence stays in scope until the method returns. There is no refill, and deleting an unknown
  // id succeeds with only a log line.
  Status DeleteVersionById(const Context& ctx, const std::string& id) override {
    auto log = Method("DeleteVersionById", lg::String("id", id));
    auto fence = FenceKeys(ctx, log, {CacheKey(id)}, "delete object version cache fail, err:");
    if (!fence) return Fail(fence.error());
    auto res = ext_->ExecContext(ctx, "DELETE FROM object_version WHERE id=?", {id});
    if (!res) {
      log.Log(ctx, lg::Level::Error, "delete object version execContext fail, err:" + res.error().Text(),
              {lg::Caller()});
      return Fail(res.error());
    }
    if (!AffectedSome(*res)) log.Log(ctx, lg::Level::Error, "delete object version no rows affected", {lg::Caller()});
    return {};
  }

  // Whatever the reason the cache gave nothing, the table decides the answer. A failed fill
  // afterwards is logged in WriteCache and does not spoil the result.
  Result<entity::ObjectVersion> GetVersionById(const Context& ctx, const std::string& id) override {
    auto log = Method("GetVersionById", lg::String("id", id));
    if (auto cached = GetFromCache(ctx, log, id); cached) return cached;
    auto ticket = cache_->Ticket(ctx, CacheKey(id));
    auto v = GetFromTable(ctx, log, id);
    if (!v) return v;
    (void)WriteCache(ctx, ticket, *v, log, "update object version cache fail, err:");
    return v;
  }

  // Replaces version_content only. Zero affected rows are not taken as proof of an unknown id,
  // because MySQL also reports zero when the content is unchanged; the read in Refill settles it.
  Status UpdateVersionById(const Context& ctx, const std::string& id, const std::string& content) override {
    auto log = Method("UpdateVersionById", lg::String("id", id));
    {
      auto fence = FenceKeys(ctx, log, {CacheKey(id)}, "update object version cache fail, err:");
      if (!fence) return Fail(fence.error());
      auto res = ext_->ExecContext(ctx, "UPDATE object_version SET version_content = ? WHERE id = ?", {content, id});
      if (!res) {
        log.Log(ctx, lg::Level::Error, "update object version execContext fail, err:" + res.error().Text(),
                {lg::Caller()});
        return Fail(res.error());
      }
      if (!AffectedSome(*res))
        log.Log(ctx, lg::Level::Error, "update object version no rows affected", {lg::Caller()});
    }  // released: the fill below is a read like any other
    // Read back from the table, not the cache: a cached copy of a row that is gone would make a
    // stamp that changed nothing look successful. Unknown ids end here.
    return Refill(ctx, log, id, "update object version cache fail, err:");
  }

  // Goes straight to the table and neither reads nor fills the cache; BatchGetVersionById does the
  // filling itself. An empty IdFilter means no condition, so all rows are returned.
  Result<std::vector<entity::ObjectVersion>> ListObjectVersionByFilter(const Context& ctx,
                                                                       const entity::ObjectVersionFilter& filter) {
    auto log = Method("ListObjectVersionByFilter", lg::Raw("filter", IdsText(filter.IdFilter)));
    std::string sql =
        "SELECT ov.id,ov.version_type,ov.object_type,ov.object_id,ov.version_content,ov.create_at,ov.update_at "
        "FROM object_version AS ov ";
    db::Args args;
    if (!filter.IdFilter.empty()) {
      auto in = db::BuildInArrayCondition(filter.IdFilter);
      sql += " WHERE ov.id IN" + in.text + " ";
      args = std::move(in.values);
    }
    sql += " ";
    auto rows = ext_->QueryContext(ctx, sql, std::move(args));
    if (!rows) {
      log.Log(ctx, lg::Level::Error, "execute sql to ListObjectVersionByFilter by filter failed",
              {lg::String("sql", sql), lg::Err(rows.error()), lg::Caller()});
      return Fail(CodeFirst(entity::ServerInternalDatabaseOperatorFailed,
                            "execute sql to ListObjectVersionByFilter by filter failed: ", rows.error()));
    }
    auto scanned = db::ScanRowsToStruct<entity::ObjectVersion>(*rows, Columns);
    if (!scanned) {
      log.Log(ctx, lg::Level::Error, "scan rows to version by filter failed", {lg::Err(scanned.error), lg::Caller()});
      return Fail(CodeFirst(entity::DatabaseRow2EntityFailed, "scan rows to version by filter failed", scanned.error));
    }
    // The explicit move is needed: `records` is a member of a local object, which a plain return
    // would copy.
    return std::move(scanned.records);
  }

 private:
  static lg::Logger Method(const char* op, lg::Attr arg) {
    return lg::Default().With({lg::String("method", op), std::move(arg)});
  }

  // A count that cannot be read is treated like zero rows. The callers only log on false, so this
  // does not decide whether a write succeeds.
  static bool AffectedSome(const db::ExecResult& r) {
    auto n = r.RowsAffected();
    return n && *n >= 1;
  }

  Result<entity::ObjectVersion> GetFromTable(const Context& ctx, const lg::Logger& log, const std::string& id) {
    entity::ObjectVersion v;
    auto dests = Columns(v);
    auto st = ext_->QueryRowxContext(ctx, std::string("SELECT ") + kColumns + " FROM object_version WHERE id=?", {id})
                  .Scan(std::span<const db::Dest>(dests));
    if (!st) {
      log.Log(ctx, lg::Level::Error, "execute sql to get object version by id failed, err:" + st.error().Text(),
              {lg::Caller()});
      // The caller gets the code alone; the database's own message is found only in the log line
      // above.
      return Fail(entity::ServerInternalDatabaseOperatorFailed);
    }
    return v;
  }

  // A miss, a failed read or an undecodable entry: the caller goes to the table. An undecodable
  // entry is cleared.
  Result<entity::ObjectVersion> GetFromCache(const Context& ctx, const lg::Logger& log, const std::string& id) {
    auto cached = cache_->Get(ctx, CacheKey(id));
    // A miss and a failed cache call get the same code. Callers test only for success, so the code
    // itself does not reach the user of the repository.
    if (!cached) return Fail(entity::InstructionNotExist);
    entity::ObjectVersion v;
    const auto* text = cached->if_string();
    Status decoded = text ? document::Decode(std::string_view(*text), v) : Status(Fail("cached version is not a text"));
    if (!decoded) {
      log.Log(ctx, lg::Level::Error, "unmarshal cached object version failed, err:" + decoded.error().Text(),
              {lg::Caller()});
      (void)cache_->Clear(ctx, CacheKey(id));
      return Fail(entity::InstructionNotExist);
    }
    return v;
  }

  // The row as the table now holds it goes to the cache, unless a write since the ticket keeps it
  // out (what a write stored is cached from the table, never from the writer's copy, which a later
  // write may already have replaced).
  Status Refill(const Context& ctx, const lg::Logger& log, const std::string& id, std::string_view failed_line) {
    // The order matters: with the ticket taken after the read, a write landing between the two
    // could go unnoticed and the older row would be cached.
    auto ticket = cache_->Ticket(ctx, CacheKey(id));
    auto v = GetFromTable(ctx, log, id);
    if (!v) {
      log.Log(ctx, lg::Level::Error, "get object version cache fail, err:" + v.error().Text(), {lg::Caller()});
      return Fail(v.error());
    }
    return WriteCache(ctx, ticket, *v, log, failed_line);
  }

  // The keys are fenced before a write changes their rows and released once the change is final.
  // These writes answer the cache's failure, so when the keys cannot be fenced they fail before
  // the row changes.
  Result<framework::cache::WriteFence> FenceKeys(const Context& ctx, const lg::Logger& log,
                                                 std::vector<std::string> keys, std::string_view failed_line) {
    // On success the fence passes to the caller, who must keep the result in scope until the
    // statement has run.
    auto fence = framework::cache::WriteFence::Take(ctx, cache_, ext_, std::move(keys));
    if (!fence) {
      log.Log(ctx, lg::Level::Error, std::string(failed_line) + fence.error().Text(), {lg::Caller()});
      return Fail(CodeFirst(entity::ServerInternalError, "invalidate object version cache failed: ", fence.error()));
    }
    return fence;
  }

  // The key comes from the record's own Id. Failures are logged here and also returned: Refill
  // passes them on, while the read methods discard them.
  Status WriteCache(const Context& ctx, const framework::cache::FillTicket& ticket, const entity::ObjectVersion& v,
                    const lg::Logger& log, std::string_view failed_line) {
    auto w = cache_->Fill(ctx, CacheKey(v.Id), ticket, boost::json::value(boost::json::string(rec::ToJson(v))),
                          {framework::cache::WithCacheValidity(kValidity)});
    if (!w) {
      log.Log(ctx, lg::Level::Error, std::string(failed_line) + w.error().Text(), {lg::Caller()});
      return Fail(w.error());
    }
    return {};
  }

  std::shared_ptr<db::ExtContext> ext_;
  // Also handed to the write fences, so fills and invalidations work on the same entries.
  std::shared_ptr<framework::cache::Cache> cache_;
};

}  // namespace

std::shared_ptr<repository::ObjectVersionRepository> NewObjectVersionRepo(
    std::shared_ptr<framework::database::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache) {
  return std::make_shared<ObjectVersionRepo>(std::move(ext), std::move(cache));
}

}  // namespace velk::infra
