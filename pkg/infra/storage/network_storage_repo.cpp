/*
 * Keeps network storages and the objects authorized to use them in two MySQL tables, behind the
 * repository interface that the factory at the end returns. Storage reads share one column list
 * and one matching list of scan targets, while writes bind the record's values to placeholders. A
 * relation row has an id computed from its storage and object, so removing an object rebuilds that
 * id instead of looking it up. Methods differ in what an untouched table means: adding reports it
 * as an error, while updating, deleting and removing log it and succeed.
 */
#include "pkg/infra/storage/network_storage_repo.h"

#include <fmt/format.h>

#include <source_location>
#include <utility>

#include "framework/database/ext_context.h"
#include "framework/database/scan.h"
#include "framework/logger/logger.h"
#include "pkg/entity/error_code.h"
#include "pkg/infra/sqlbuilder/sqlbuilder.h"
#include "pkg/infra/storage/code_wrap.h"

namespace velk::infra {
namespace {

namespace lg = framework::logger;
namespace db = framework::database;
using storage_detail::CodeWrap;

// The trailing blank matters: the single read appends "WHERE" directly after it.
constexpr std::string_view kSelectStorage =
    "SELECT id,name,address,protocol,mount_mode,create_by_user_id,create_by_user_name,create_at FROM "
    "network_storage ";

// The order must be that of the columns in kSelectStorage, since scanning goes by position. The
// pointers refer into `s`, which has to stay in place until the scan is done.
std::vector<db::Dest> StorageDests(entity::NetworkStorage& s) {
  return {&s.Id, &s.Name, &s.Address, &s.Protocol, &s.MountMode, &s.CreateByUserId, &s.CreateByUserName,
          &s.CreateTime};
}

// The unique name refuses a second storage of one name, whichever create or rename comes second.
bool IsDuplicateKey(const Error& e) {
  // An error that holds no MySQLError, such as a lost connection reported another way, is not a
  // duplicate. The number does not tell which unique key clashed.
  const auto* m = e.As<db::MySQLError>();
  return m != nullptr && m->Number == 1062;  // ER_DUP_ENTRY
}

// storage st1, type 4 and object u7 give "st14u7".
std::string RelationId(const std::string& storage_id, const entity::AuthorizedObject& o) {
  // The same storage, type and object give the same id each time, and removal depends on that.
  // With a changed format, rows stored earlier would no longer be found by
  // BatchRemoveAuthorizedObjectFromNetworkStorage.
  return storage_id + std::to_string(static_cast<int32_t>(o.ObjectType)) + o.ObjectId;
}

// Holds only shared handles and starts no transaction; a caller who needs a storage and its
// relations written as one unit passes an open transaction as `ext`.
class NetworkStorageRepo final : public repository::NetworkStorageManagementRepository {
 public:
  NetworkStorageRepo(std::shared_ptr<db::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache)
      : ext_(std::move(ext)), cache_(std::move(cache)) {}

  // The creation time is taken here from the clock; a CreateTime set in `s` is ignored. A clash on
  // a unique key returns NetworkStorageAlreadyExist, so callers can tell a taken name from a
  // database failure.
  Status CreateNetworkStorage(const Context& ctx, const entity::NetworkStorage& s) override {
    auto log = Method("CreateNetworkStorage");
    auto res = ext_->ExecContext(
        ctx,
        "INSERT INTO network_storage(id,name,address,protocol,mount_mode,create_by_user_id,create_by_user_name,"
        "create_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?);",
        {s.Id, s.Name, s.Address, s.Protocol, s.MountMode, s.CreateByUserId, s.CreateByUserName, db::Time::Now()});
    if (!res) {
      if (IsDuplicateKey(res.error())) {
        log.Log(ctx, lg::Level::Error, "create networkStorage failed, storage already exist",
                {lg::String("name", s.Name)});
        return Fail(entity::NetworkStorageAlreadyExist);
      }
      auto err = Error::Wrap("create networkStorage " + s.Id + " failed", res.error());
      Failed(ctx, log, "create networkStorage failed", err);
      return Fail(err);
    }
    // A plain INSERT that succeeds adds a row, so a count of zero, or one that cannot be read, is
    // returned as an error here.
    if (auto st = db::VerifySqlExecuteResultAffected(*res); !st)
      return Fail(Error::Wrap("create networkStorage id " + s.Id + " failed", st.error()));
    return {};
  }

  // Changes only the fields that are not empty, so this method cannot clear a column. The creator
  // and the creation time are not updated at all.
  Status UpdateNetworkStorage(const Context& ctx, const entity::NetworkStorage& s) override {
    auto log = Method("UpdateNetworkStorage");
    std::string sets;
    db::Args args;
    // Column names are literals; only the values come from the record.
    auto assign = [&](std::string_view column, const std::string& value) {
      // Text and argument are added together to keep placeholders and values in step. With only
      // Name and Protocol set, `sets` becomes "name=?,protocol=?" and `args` holds the name and
      // then the protocol.
      if (value.empty()) return;
      if (!sets.empty()) sets += ',';
      sets += column;
      sets += "=?";
      args.emplace_back(value);
    };
    assign("name", s.Name);
    assign("address", s.Address);
    assign("protocol", s.Protocol);
    assign("mount_mode", s.MountMode);
    // Without assignments the statement would be invalid SQL, and without an id it would name no
    // storage; both cases succeed without a query.
    if (sets.empty() || s.Id.empty()) {
      log.Log(ctx, lg::Level::Debug, "update networkStorage has nothing to change");
      return {};
    }
    // The id goes in last because the WHERE placeholder comes after those of the SET list.
    args.emplace_back(s.Id);
    auto res = ext_->ExecContext(ctx, "UPDATE network_storage SET " + sets + " WHERE id = ?;", std::move(args));
    // A rename to a name already in use ends here and gets the same error as a second create.
    if (!res && IsDuplicateKey(res.error())) {
      log.Log(ctx, lg::Level::Error, "update networkStorage failed, storage already exist", {lg::String("name", s.Name)});
      return Fail(entity::NetworkStorageAlreadyExist);
    }
    if (!res) {
      Failed(ctx, log, "update networkStorage failed", res.error());
      return Fail(res.error());
    }
    // Not an error for the caller: by default MySQL counts changed rows, so writing the values
    // already stored reports zero just as an unknown id does.
    if (!db::VerifySqlExecuteResultAffected(*res))
      log.Log(ctx, lg::Level::Error, "update networkStorage no rows affected", {lg::String("id", s.Id)});
    return {};
  }

  // Ids that are not stored are passed over, so deleting the same storage twice succeeds both
  // times.
  Status DeleteNetworkStorage(const Context& ctx, const std::vector<std::string>& ids) override {
    auto log = Method("DeleteNetworkStorage");
    std::vector<std::string> keys;
    keys.reserve(ids.size());
    // Empty ids are dropped first. A list of nothing but empty ids then counts as an empty list
    // and returns before any statement is built, so there is no DELETE without a key.
    for (const auto& id : ids) {
      if (!id.empty()) keys.push_back(id);
    }
    if (keys.empty()) {
      log.Log(ctx, lg::Level::Debug, "execute delete networkStorage no rows affected");
      return {};
    }
    std::string sql = "DELETE FROM network_storage WHERE id";
    db::Args args;
    // A single key uses a plain comparison and several use an IN list; the rows removed are the
    // same either way.
    if (keys.size() == 1) {
      sql += " = ?;";
      args.emplace_back(keys.front());
    } else {
      auto in = db::BuildInArrayCondition(keys);
      sql += " IN " + in.text + ";";
      args = std::move(in.values);
    }
    log.Log(ctx, lg::Level::Info, "execute sql:" + sql, {lg::Caller()});
    auto res = ext_->ExecContext(ctx, sql, std::move(args));
    if (!res) {
      Failed(ctx, log, "execute delete networkStorage failed", res.error());
      return Fail(res.error());
    }
    if (!db::VerifySqlExecuteResultAffected(*res))
      log.Log(ctx, lg::Level::Debug, "execute delete networkStorage no rows affected");
    return {};
  }

  // Looks up one storage by name or by id, and the name wins when both are set. A name filter that
  // is set but empty ends as NetworkStorageNotExist even if an id is given, because the id is then
  // not looked at.
  Result<entity::NetworkStorage> GetNetworkStorageByFilter(const Context& ctx,
                                                           const entity::NetworkStorageRFilter& f) override {
    auto log = Method("GetNetworkStorageByFilter");
    std::string sql(kSelectStorage);
    std::string key;
    if (f.NameFilter) {
      sql += "WHERE name = ?";
      key = *f.NameFilter;
    } else if (f.IdFilter) {
      sql += "WHERE id = ?";
      key = *f.IdFilter;
    }
    // No key, or an empty one, names no storage: nothing is read.
    if (key.empty()) {
      log.Log(ctx, lg::Level::Debug, "networkStorage not exist...");
      return Fail(entity::NetworkStorageNotExist);
    }
    entity::NetworkStorage out;
    // Kept in a named vector because Scan receives a span over it; the targets point into `out`,
    // which is returned only after the scan has filled it.
    auto dests = StorageDests(out);
    auto st = ext_->QueryRowxContext(ctx, sql, {key}).Scan(std::span<const db::Dest>(dests));
    if (!st) {
      // No matching row becomes the program's own not-exist code, so callers need not know the
      // database error behind it.
      if (db::IsNotExistsRowError(st.error())) {
        log.Log(ctx, lg::Level::Debug, "networkStorage not exist...");
        return Fail(entity::NetworkStorageNotExist);
      }
      Failed(ctx, log, "select database network_storage failed", st.error());
      // The returned chain holds the program code alone; the database error itself goes to the log
      // line above.
      return Fail(Error::WithCauses(
          "select database network_storage failed " + entity::ServerInternalDatabaseOperatorFailed.Text(),
          {entity::ServerInternalDatabaseOperatorFailed.Err()}));
    }
    return out;
  }

  // An unset filter lists the whole table. The fuzzy name "nas" is bound as "%nas%" and finds
  // "nas1" and "old-nas"; an empty fuzzy name becomes "%%", which matches any name that is not
  // NULL.
  Result<std::vector<entity::NetworkStorage>> ListNetworkStorageByFilter(
      const Context& ctx, const std::optional<entity::NetworkStorageFilter>& filter,
      const std::optional<entity::Paging>& paging) override {
    auto log = Method("ListNetworkStorageByFilter");
    std::string sql(kSelectStorage);
    db::Args args;
    if (filter && filter->NameFilterFuzzy) {
      // A substring match: the text is bound, so quotes stay text (percent signs and
      // underscores keep their LIKE meaning).
      sql += " WHERE name LIKE ?";
      args.emplace_back("%" + *filter->NameFilterFuzzy + "%");
    }
    // Offset 20 and Limit 10 give " LIMIT 20, 10". A Limit of 0 is passed on as it is, and MySQL
    // then returns no rows.
    if (paging) sql += fmt::format(" LIMIT {}, {}", paging->Offset, paging->Limit);
    log.Log(ctx, lg::Level::Debug, "execute query network storage sql:" + sql);
    auto rows = ext_->QueryContext(ctx, sql, std::move(args));
    if (!rows) {
      Failed(ctx, log, "query network Storage list failed", rows.error());
      return Fail(CodeWrap(entity::ServerInternalDatabaseOperatorFailed, " query network Storage list failed:",
                           rows.error()));
    }
    // A scan that fails part way returns its error and drops the rows already read.
    auto scanned = db::ScanRowsToStruct<entity::NetworkStorage>(*rows, StorageDests);
    if (!scanned) {
      Failed(ctx, log, "scan rows network Storage list failed", scanned.error);
      return Fail(Error::WithCauses("scan rows network Storage list failed:" + scanned.error.Text(), {scanned.error}));
    }
    return std::move(scanned.records);
  }

  // Gives the total that goes with the list. The name filter is applied under the same test as
  // there, so an unset filter counts the whole table.
  Result<int64_t> CountNetworkStorageByFilter(const Context& ctx,
                                              const std::optional<entity::NetworkStorageFilter>& filter) override {
    auto log = Method("CountNetworkStorageByFilter");
    auto ex = sqlbuilder::Exec(ctx, *ext_, log);
    if (filter && filter->NameFilterFuzzy) ex.Like("name", *filter->NameFilterFuzzy);
    auto n = ex.Count("network_storage");
    if (!n) {
      Failed(ctx, log, "count networkStorage failed", n.error());
      return Fail(n.error());
    }
    return *n;
  }

  // Adds the objects with one statement of many rows, so a clash on one of them fails the call. A
  // duplicate key is returned as the plain database error here, not as NetworkStorageAlreadyExist.
  // An empty list succeeds without a query, since VALUES needs at least one row.
  Status BatchAddAuthorizedObjectToNetworkStorage(const Context& ctx, const std::string& storage_id,
                                                  const std::vector<entity::AuthorizedObject>& objects) override {
    auto log = Method("BatchAddAuthorizedObjectToNetworkStorage");
    if (objects.empty()) {
      log.Log(ctx, lg::Level::Debug, "do BatchAddAuthorizedObjectToNetworkStorage succeed: empty objects");
      return {};
    }
    std::string sql = "INSERT INTO network_storage_relation (id, storage_id, object_type, object_id) VALUES ";
    db::Args args;
    // Four values are bound for each object: two objects give "(?,?,?,?),(?,?,?,?)" and eight
    // arguments, in the order of the column list.
    args.reserve(objects.size() * 4);
    for (size_t i = 0; i < objects.size(); ++i) {
      if (i > 0) sql += ',';
      sql += "(?,?,?,?)";
      args.emplace_back(RelationId(storage_id, objects[i]));
      args.emplace_back(storage_id);
      args.emplace_back(objects[i].ObjectType);
      args.emplace_back(objects[i].ObjectId);
    }
    auto res = ext_->ExecContext(ctx, sql, std::move(args));
    if (!res) {
      log.Log(ctx, lg::Level::Error,
              "execute sql to add network_storage_relation failed, err: " + res.error().Text(), {lg::Caller()});
      return Fail(res.error());
    }
    // Unlike in the update and delete methods, an unconfirmed row count is returned as an error.
    if (auto st = db::VerifySqlExecuteResultAffected(*res); !st) {
      Failed(ctx, log, "add network_storage_relation affected no row", st.error());
      return Fail(st.error());
    }
    return {};
  }

  // An empty `objects` means all objects of the storage, not none, so a caller with a list that
  // may be empty has to check it before calling. Objects that are not related to the storage are
  // passed over without an error.
  Status BatchRemoveAuthorizedObjectFromNetworkStorage(const Context& ctx, const std::string& storage_id,
                                                       const std::vector<entity::AuthorizedObject>& objects) override {
    auto log = Method("BatchRemoveAuthorizedObjectFromNetworkStorage");
    std::string sql = "DELETE FROM network_storage_relation WHERE ";
    db::Args args;
    if (!objects.empty()) {
      std::vector<std::string> ids;
      ids.reserve(objects.size());
      // The storage enters this branch only through the computed ids: storage st1 with two objects
      // binds two ids that both begin with "st1".
      for (const auto& o : objects) ids.push_back(RelationId(storage_id, o));
      auto in = db::BuildInArrayCondition(ids);
      sql += "id IN " + in.text;
      args = std::move(in.values);
    } else {
      // Removing all objects of no storage removes nothing.
      if (storage_id.empty()) return {};
      sql += "storage_id=?";
      args.emplace_back(storage_id);
    }
    auto res = ext_->ExecContext(ctx, sql, std::move(args));
    if (!res) {
      Failed(ctx, log, "batch remove network_storage_relation failed", res.error());
      return Fail(CodeWrap(entity::ServerInternalDatabaseOperatorFailed, " batch remove network_storage_relation failed ",
                           res.error()));
    }
    // Removing what is already gone is logged and still succeeds.
    if (!db::VerifySqlExecuteResultAffected(*res))
      log.Log(ctx, lg::Level::Error, "batch remove network_storage_relation no rows affected",
              {lg::String("storageId", storage_id)});
    return {};
  }

  // An empty vector stands for a storage without objects, for an unknown storage and for an empty
  // id; this method does not check that the storage exists.
  Result<std::vector<entity::AuthorizedObject>> ListAuthorizedObjectByNetworkStorageId(
      const Context& ctx, const std::string& storage_id) override {
    auto log = Method("ListAuthorizedObjectByNetworkStorageId");
    if (storage_id.empty()) return std::vector<entity::AuthorizedObject>{};
    auto rows = ext_->QueryContext(
        ctx, "SELECT  object_type, object_id FROM network_storage_relation WHERE storage_id=?", {storage_id});
    if (!rows) {
      Failed(ctx, log, "query network_storage_relation failed", rows.error());
      // Only the code is returned here; the cause is in the log.
      return Fail(entity::ServerInternalDatabaseOperatorFailed);
    }
    // The two targets follow the order of the SELECT list, type before id.
    auto scanned = db::ScanRowsToStruct<entity::AuthorizedObject>(
        *rows, [](entity::AuthorizedObject& o) { return std::vector<db::Dest>{&o.ObjectType, &o.ObjectId}; });
    if (!scanned) {
      Failed(ctx, log, "scan rows to AuthorizedObject failed", scanned.error);
      return Fail(CodeWrap(entity::DatabaseRow2EntityFailed, " scan rows to AuthorizedObject failed", scanned.error));
    }
    return std::move(scanned.records);
  }

 private:
  static lg::Logger Method(const char* method) { return lg::Default().With({lg::String("method", method)}); }
  // The location defaults to the place of the call, so one helper serves all methods and the log
  // still shows which step failed.
  static void Failed(const Context& ctx, const lg::Logger& log, std::string_view msg, const Error& err,
                     const std::source_location& loc = std::source_location::current()) {
    log.Log(ctx, lg::Level::Error, msg, {lg::Err(err), lg::Caller(loc)});
  }

  // Shared ownership keeps the pool or transaction object alive as long as the repository exists.
  std::shared_ptr<db::ExtContext> ext_;
  std::shared_ptr<framework::cache::Cache> cache_;
};

}  // namespace

// Both handles are moved into the new repository, which then holds its own share of them.
std::shared_ptr<repository::NetworkStorageManagementRepository> NewNetworkStorageRepo(
    std::shared_ptr<framework::database::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache) {
  return std::make_shared<NetworkStorageRepo>(std::move(ext), std::move(cache));
}

}  // namespace velk::infra
