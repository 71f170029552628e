/*
 * Stores API interfaces and their groups in two SQL tables and keeps single rows in a cache under
 * keys made from their ids. The public methods compose SQL text with its arguments and hand it to
 * shared templates, which run it, scan rows into entry structs with optional columns and turn
 * those into entities; a Table constant supplies the names, codes and key prefixes that differ.
 * Reads that fill the cache take a ticket before the query and present it with the fill, while
 * writes fence the affected keys before their statement. Batch reads and the group read by id try
 * the cache first, and what it cannot answer goes to the database.
 */
#include "pkg/infra/application/api_interface_repo.h"

#include <fmt/format.h>

#include <boost/json/string.hpp>
#include <boost/json/value.hpp>
#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/cache/cache.h"
#include "framework/cache/write_fence.h"
#include "framework/database/duplicate_key.h"
#include "framework/database/ext_context.h"
#include "framework/database/scan.h"
#include "framework/record/bind.h"
#include "framework/record/log.h"
#include "framework/record/tree.h"
#include "framework/record/write.h"
#include "framework/utils/text.h"
#include "pkg/entity/error_code.h"
#include "framework/logger/operation_log.h"

namespace velk::infra {
namespace {

namespace lg = framework::logger;
namespace db = framework::database;
namespace ca = framework::cache;
namespace rec = framework::record;
using entity::ApiInterface;
using entity::ApiInterfaceGroup;

// How long a filled entry may be served. Writes made through this repository do not wait for it to
// run out, because they fence the keys of the rows they touch.
constexpr auto kCacheValidity = std::chrono::seconds(120);
// The id is appended directly, so id "42" gives "apiInterface:id:42". Fills, batch reads and
// fences each build the key this way; if one of them differed, a write would leave the old entry
// readable under the other form.
constexpr std::string_view kApiInterfaceKeyPrefix = "apiInterface:id:";
constexpr std::string_view kApiInterfaceGroupKeyPrefix = "apiInterfaceGroup:id:";
// Filled from the tables' rows: removed after Redis comes back from older data, and read again.
const ca::Fills kFills({kApiInterfaceKeyPrefix, kApiInterfaceGroupKeyPrefix});
// A cached value marking an id known to be missing.
constexpr std::string_view kCacheMissDefaultValue = "NULL";

// The columns are read by position: their order has to match ApiInterfaceEntry::Dests. The text
// ends without a space or a condition, so whatever is appended must begin with a space.
constexpr std::string_view kSelectApiInterface =
    "SELECT id,name,api_path,api_method,`comment`,group_id,editable,create_by_user_id,create_by_user_name,create_at,"
    "update_at FROM api_interface";
// The order here differs from the interface select, with the comment after the creator and
// editable last. ApiInterfaceGroupEntry::Dests follows it position by position.
constexpr std::string_view kSelectApiInterfaceGroup =
    "SELECT id,name,create_by_user_id,create_by_user_name,`comment`,create_at,update_at,editable FROM "
    "api_interface_group";
// Rows created in the same second keep one order from page to page.
constexpr std::string_view kPagingOrder = " ORDER BY create_at ASC, id ASC LIMIT ?,?";

// "<code's text><middle><cause's text>", the code first in the chain and the cause after it.
Error CodeAndCause(entity::ErrorCode code, std::string_view middle, const Error& cause) {
  // Both errors go into the chain, so a caller can still test for the code while the driver's own
  // error stays reachable behind it.
  return Error::WithCauses(code.Text() + std::string(middle) + cause.Text(), {code.Err(), cause});
}

// Another row holds the name, or the path and method, already, by a unique key of whatever name
// an operator gave it. A second row under one id stays the driver's error.
bool IsDuplicateInterface(const Context& ctx, db::ExtContext& ext, const Error& e) {
  return db::IsDuplicateOn(ctx, ext, e, "api_interface", {"name"}) ||
         db::IsDuplicateOn(ctx, ext, e, "api_interface", {"api_path", "api_method"});
}

// Renders statement arguments for log lines, separated by spaces: two arguments whose debug texts
// are a and 5 give "[a 5]", and an empty list gives "[]". The values appear in full, so the result
// is for logs and not for building SQL.
std::string ArgsText(const db::Args& args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += args[i].DebugText();
  }
  out += ']';
  return out;
}

// The separator goes between parts and not after the last one, so "name = ?" and "editable = ?"
// joined by " , " give "name = ? , editable = ?". A single part comes back unchanged and an empty
// list gives an empty string.
std::string Join(const std::vector<std::string_view>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// One api_interface row as read; a NULL column leaves the entity's zero value.
struct ApiInterfaceEntry {
  // The one column that is not optional, since both tables are looked up and cached by it.
  std::string Id;
  std::optional<std::string> Name;
  std::optional<std::string> ApiPath;
  std::optional<std::string> ApiMethod;
  std::optional<std::string> Comment;
  std::optional<std::string> GroupId;
  std::optional<bool> Editable;
  std::optional<int64_t> CreateByUserId;
  std::optional<std::string> CreateByUserName;
  std::optional<std::string> CreateTime;
  std::optional<std::string> UpdateTime;

  // Gives the scan targets in the column order of kSelectApiInterface; a column added to one must
  // be added at the same place in the other. The pointers lead into this object, so it must stay
  // where it is until the scan is done.
  std::vector<db::Dest> Dests() {
    return {&Id,       &Name,           &ApiPath,          &ApiMethod,  &Comment,   &GroupId,
            &Editable, &CreateByUserId, &CreateByUserName, &CreateTime, &UpdateTime};
  }
  // Consumes the entry: the strings are moved out, which is why it can be called on an rvalue
  // alone. A column that was NULL is skipped, so the entity keeps what its own default constructor
  // gave that field.
  ApiInterface ToEntity() && {
    ApiInterface a;
    a.Id = std::move(Id);
    if (Name) a.Name = std::move(*Name);
    if (ApiPath) a.ApiPath = std::move(*ApiPath);
    if (ApiMethod) a.ApiMethod = std::move(*ApiMethod);
    if (Comment) a.Comment = std::move(*Comment);
    if (GroupId) a.GroupId = std::move(*GroupId);
    if (Editable) a.Editable = *Editable;
    if (CreateByUserId) a.CreateByUserId = *CreateByUserId;
    if (CreateByUserName) a.CreateByUserName = std::move(*CreateByUserName);
    if (CreateTime) a.CreateTime = std::move(*CreateTime);
    if (UpdateTime) a.UpdateTime = std::move(*UpdateTime);
    return a;
  }
};

// One api_interface_group row as read.
struct ApiInterfaceGroupEntry {
  std::string Id;
  std::optional<std::string> Name;
  std::optional<int64_t> CreateByUserId;
  std::optional<std::string> CreateByUserName;
  std::optional<std::string> Comment;
  std::optional<std::string> CreateTime;
  std::optional<std::string> UpdateTime;
  std::optional<bool> Editable;

  // Same contract as for interfaces, but in the order of kSelectApiInterfaceGroup, where editable
  // is the eighth and last target.
  std::vector<db::Dest> Dests() {
    return {&Id, &Name, &CreateByUserId, &CreateByUserName, &Comment, &CreateTime, &UpdateTime, &Editable};
  }
  // Fills just what the group table holds. ApiInterfaces and ApiInterfaceCount have no column here
  // and keep their defaults, so callers that need them have to fill them.
  ApiInterfaceGroup ToEntity() && {
    ApiInterfaceGroup g;
    g.Id = std::move(Id);
    if (Name) g.Name = std::move(*Name);
    if (Comment) g.Comment = std::move(*Comment);
    if (CreateByUserId) g.CreateByUserId = *CreateByUserId;
    if (CreateByUserName) g.CreateByUserName = std::move(*CreateByUserName);
    if (CreateTime) g.CreateTime = std::move(*CreateTime);
    if (UpdateTime) g.UpdateTime = std::move(*UpdateTime);
    if (Editable) g.Editable = *Editable;
    return g;
  }
};

// A cached group as any writer may have left it: the lists that callers fill may be null.
struct CachedApiInterfaceGroup {
  std::string Id, Name, Comment, CreateByUserName, CreateTime, UpdateTime;
  bool Editable = false;
  int64_t CreateByUserId = 0;
  std::vector<ApiInterface> ApiInterfaces;
  int32_t ApiInterfaceCount = 0;

  using S = CachedApiInterfaceGroup;
  // These keys are the stored format, including the spelling "api_interfacecount"; renaming one
  // would break the exchange with other instances that use the same cache. The id and the name are
  // the two fields not marked optional.
  static constexpr auto fields = rec::Fields(
      rec::Field("id", &S::Id), rec::Field("name", &S::Name), rec::Field("comment", &S::Comment).Optional(),
      rec::Field("editable", &S::Editable).Optional(), rec::Field("create_by_user_id", &S::CreateByUserId).Optional(),
      rec::Field("create_by_user_name", &S::CreateByUserName).Optional(),
      rec::Field("create_time", &S::CreateTime).Optional(), rec::Field("update_time", &S::UpdateTime).Optional(),
      rec::Field("api_interfaces", &S::ApiInterfaces).Optional().Nullable(),
      rec::Field("api_interfacecount", &S::ApiInterfaceCount).Optional());

  // The text other instances sharing the cache read: a group without its interfaces writes them
  // as null.
  static std::string Text(const ApiInterfaceGroup& g) {
    // Copies field by field. A new field of the group has to be added here, in the field list
    // above and in decodeCachedApiInterfaceGroup, or it gets lost on the way through the cache.
    CachedApiInterfaceGroup c;
    c.Id = g.Id;
    c.Name = g.Name;
    c.Comment = g.Comment;
    c.CreateByUserName = g.CreateByUserName;
    c.CreateTime = g.CreateTime;
    c.UpdateTime = g.UpdateTime;
    c.Editable = g.Editable;
    c.CreateByUserId = g.CreateByUserId;
    c.ApiInterfaces = g.ApiInterfaces;
    c.ApiInterfaceCount = g.ApiInterfaceCount;
    return rec::ToJson(c);
  }
};

// The filter's conditions (and the page) as SQL text with its arguments.
struct SqlPart {
  // Appended to a select or count that ends after its table name. It is empty when there is
  // neither a condition nor a page.
  std::string text;
  // One value for each placeholder in the text, in the same order from left to right.
  db::Args args;
};

// Builds conditions and values side by side. Group ids g1 and g2, the name "get" and a page with
// offset 40 and limit 20 give a WHERE with the id list AND name LIKE ?, then the paging order,
// with the arguments g1, g2, %get%, 40, 20. A null filter gives no condition, and a null page
// gives no limit.
SqlPart apiFilter2sql(const entity::ApiInterfaceFilter* filter, const entity::Paging* paging) {
  SqlPart out;
  std::vector<std::string_view> conditions;
  // Declared outside the block that fills it because conditions holds views: the text must live
  // until Join has copied it further down.
  std::string in_condition;
  if (filter != nullptr) {
    // An empty list of groups means no restriction on the group, not a match with nothing; it also
    // keeps an empty IN list out of the statement.
    if (!filter->GroupIdFilter.empty()) {
      auto in = db::BuildInArrayCondition(filter->GroupIdFilter);
      in_condition = "group_id IN" + in.text;
      conditions.push_back(in_condition);
      for (auto& v : in.values) out.args.push_back(std::move(v));
    }
    // "%" and "_" inside the given name keep their pattern meaning here too, since the text goes
    // between the two "%" as it is. An empty but present name gives "%%", which matches any name
    // that is not NULL.
    if (filter->NameFilterFuzzy) {
      conditions.push_back("name LIKE ?");
      out.args.emplace_back("%" + *filter->NameFilterFuzzy + "%");
    }
  }
  if (!conditions.empty()) out.text = " WHERE " + Join(conditions, " AND ") + " ";
  // A limit of 0 stands for no paging: the rows then come back without LIMIT and also without the
  // ORDER BY, which is part of the same text.
  if (paging != nullptr && paging->Limit != 0) {
    out.text += kPagingOrder;
    // The offset goes before the limit because LIMIT ?,? reads them in that order; offset 40 with
    // limit 20 gives rows 41 to 60.
    out.args.emplace_back(paging->Offset);
    out.args.emplace_back(paging->Limit);
  }
  return out;
}

// A fuzzy name is a substring match in which "%" and "_" keep their pattern meaning.
SqlPart apiGroupFilter2sql(const entity::ApiInterfaceGroupFilter* filter, const entity::Paging* paging) {
  SqlPart out;
  if (filter != nullptr && filter->NameFilterFuzzy) {
    out.text = " WHERE name LIKE ?";
    out.args.emplace_back("%" + *filter->NameFilterFuzzy + "%");
  }
  // Same rule as for interfaces: a limit of 0 leaves out the page and the ordering together. Count
  // queries pass a null page, so their total covers the whole match and not one page of it.
  if (paging != nullptr && paging->Limit != 0) {
    out.text += kPagingOrder;
    out.args.emplace_back(paging->Offset);
    out.args.emplace_back(paging->Limit);
  }
  return out;
}

// What differs between the interface and the group tables in the steps both share.
struct Table {
  std::string_view name;    // the table, as create's lines name it
  std::string_view what;    // "apiInterface" in most lines
  std::string_view What;    // "ApiInterface" in the others
  std::string_view prefix;  // of its cache keys
  // Returned when a row is not found, and also used inside BatchGet to tell an id the cache knows
  // to be missing from one it simply does not hold.
  entity::ErrorCode missing;
  // Without a condition: GetRow and BatchGet append their own WHERE.
  std::string_view select;
  // This name and the next one label log lines and error texts; no method is called through them.
  std::string_view scan_row_method;
  std::string_view scan_rows_method;
  bool known_duplicates;           // a unique key met on create or update is the entity's "already exists"
  std::string_view batch_succeed;  // the debug line of a batch read that went to the database
};

constexpr Table kInterfaces{"api_interface",
                            "apiInterface",
                            "ApiInterface",
                            kApiInterfaceKeyPrefix,
                            entity::ApiInterfaceNotExist,
                            kSelectApiInterface,
                            "scanApiInterfaceRowToPointer",
                            "scanApiInterfaceRowsToPointer",
                            true,
                            "execute sql to batch get apiInterface by id succeed"};
// With known_duplicates false, a unique key met by a group comes back as an ordinary wrapped
// failure and not as an "already exists" code. The empty last text makes BatchGet skip its closing
// debug line.
constexpr Table kGroups{"api_interface_group",
                        "apiInterfaceGroup",
                        "ApiInterfaceGroup",
                        kApiInterfaceGroupKeyPrefix,
                        entity::ApiInterfaceGroupNotExist,
                        kSelectApiInterfaceGroup,
                        "scanApiInterfaceGroupRowToPointer",
                        "scanApiInterfaceGroupRowsToPointer",
                        false,
                        ""};

// The columns an update assigns: only those given and different from the current row, which
// takes the new values.
struct Assignments {
  // Grows in step with args, so the nth "?" belongs to the nth value. The views must outlive the
  // statement's assembly, as the literals passed by the callers do.
  std::vector<std::string_view> sets;
  db::Args args;

  // Adds one assignment if a value is given and differs. With the field at "a", a given "b" adds
  // the assignment and the value "b" and sets the field to "b"; a given "a", or nothing given,
  // changes nothing. The field changes before any SQL runs, so afterwards it holds the wanted
  // value and not proof of a stored one.
  template <class T>
  void Patch(const std::optional<T>& given, T& field, std::string_view assignment) {
    if (!given || *given == field) return;
    sets.push_back(assignment);
    args.emplace_back(*given);
    field = *given;
  }
};

// Holds two shared pointers and no state about rows, so an instance bound to a transaction costs
// little to make. The private templates below do the work; the public methods supply the SQL, the
// Table and the wording.
class ApiInterfaceRepo final : public repository::ApiInterfaceRepository {
 public:
  // The context may be a plain connection or a transaction, and every statement of this object
  // goes through it. The cache may be null, in which case reads go to the database.
  ApiInterfaceRepo(std::shared_ptr<db::ExtContext> ext, std::shared_ptr<ca::Cache> cache)
      : ext_(std::move(ext)), cache_(std::move(cache)) {}

  Status CreateApiInterface(const Context& ctx, const ApiInterface* api) override {
    // The lambda's values must follow the column list one by one: nine columns, nine values, with
    // editable seventh. The two time columns are not in the list, so the table's own definition
    // decides them.
    return InsertRow(ctx, "CreateApiInterface", kInterfaces, api,
                     "INSERT INTO api_interface(id, name, api_path,api_method, `comment`, group_id, editable, "
                     "create_by_user_id,create_by_user_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     [](const ApiInterface& a) -> db::Args {
                       return {a.Id,       a.Name,           a.ApiPath,         a.ApiMethod, a.Comment,
                               a.GroupId,  a.Editable,       a.CreateByUserId,  a.CreateByUserName};
                     });
  }

  // Reads the row from the database even if the cache holds it, and then fills the cache for later
  // batch reads. A row that is not found is returned as the missing code without writing a marker.
  Result<ApiInterface> GetApiInterfaceById(const Context& ctx, const std::string& id) override {
    framework::logger::OperationLog log(ctx, "GetApiInterfaceById", {lg::String("id", id)});
    log.Debug("execute sql to get apiInterface by id ...");
    // No row has an empty id: nothing to look up.
    if (id.empty()) return Fail(entity::ApiInterfaceNotExist);
    const std::string key = std::string(kApiInterfaceKeyPrefix) + id;
    // Taken before the read: a write that lands after it keeps this read out of the cache.
    auto ticket = TakeTicket(ctx, key);
    // The condition begins with a space because GetRow joins it directly to the select.
    auto api = GetRow<ApiInterfaceEntry>(ctx, log, kInterfaces, " WHERE id=?", {id}, "apiInterface by id");
    if (!api) return api;
    // The entity's own JSON is stored, and decodeCachedApiInterface binds the text back to the
    // same type. The ticket goes along so that the cache can refuse a row which a write has
    // overtaken.
    updateCache(ctx, key, ticket, rec::ToJson(*api), kCacheValidity);
    log.Debug("execute sql to get apiInterface by id succeed");
    return api;
  }

  // Goes to the database without touching the cache. The key needs the id, which is known only
  // after the read, too late to take a ticket for a fill.
  Result<ApiInterface> GetApiInterfaceByName(const Context& ctx, const std::string& name) override {
    framework::logger::OperationLog log(ctx, "GetApiInterfaceByName", {lg::String("name", name)});
    log.Debug("execute sql to get apiInterface by name ...");
    auto api = GetRow<ApiInterfaceEntry>(ctx, log, kInterfaces, " WHERE name=?", {name}, "apiInterface by name");
    if (api) log.Debug("execute sql to get apiInterface by name succeed");
    return api;
  }

  // Looks up by the pair that IsDuplicateInterface treats as one unique key, so path and method
  // have to match together. The argument order follows the two placeholders.
  Result<ApiInterface> GetApiInterface(const Context& ctx, const std::string& api_path,
                                       const std::string& api_method) override {
    framework::logger::OperationLog log(ctx, "GetApiInterface", {lg::String("apiPath", api_path), lg::String("apiMethod", api_method)});
    log.Debug("execute sql to get apiInterface by apipath and apimethod ...");
    auto api = GetRow<ApiInterfaceEntry>(ctx, log, kInterfaces, " WHERE api_path = ? AND api_method = ?",
                                         {api_path, api_method}, "apiInterface by apipath and apimethod");
    if (api) log.Debug("execute sql to get apiInterface by apipath and apimethod succeed");
    return api;
  }

  Result<std::vector<ApiInterface>> BatchGetApiInterfaceById(const Context& ctx,
                                                             const std::vector<std::string>& ids) override {
    framework::logger::OperationLog log(ctx, "BatchGetApiInterfaceById");
    // Asking for nothing succeeds with nothing, whereas the batch read of groups refuses an empty
    // list.
    if (ids.empty()) return std::vector<ApiInterface>();
    return BatchGet<ApiInterfaceEntry>(ctx, log, kInterfaces, ids, &ApiInterfaceRepo::decodeCachedApiInterface);
  }

  // Tells which of the given ids have a row, asking the table itself and not the cache. For the
  // ids a, b, a with only a stored, the result is the set {a}: repeats collapse, and an absent id
  // is not an error.
  Result<std::set<std::string>> StoredApiInterfaceIds(const Context& ctx, const std::vector<std::string>& ids) override {
    framework::logger::OperationLog log(ctx, "StoredApiInterfaceIds");
    std::set<std::string> out;
    // Answers before the query is built, since an IN condition needs at least one value.
    if (ids.empty()) return out;
    auto in = db::BuildInArrayCondition(ids);
    auto rows = ext_->QueryContext(ctx, "SELECT id FROM api_interface WHERE id IN " + in.text, std::move(in.values));
    if (!rows) {
      log.Error("execute sql to read the stored apiInterface ids failed, err:" + rows.error().Text());
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, ": ", rows.error()));
    }
    while (rows->Next()) {
      std::string id;
      if (auto st = rows->Scan({&id}); !st) return Fail(st.error());
      out.insert(std::move(id));
    }
    // The loop above also ends when reading breaks off. Without this check a partial set would
    // pass for the complete one, and stored ids would look absent.
    if (auto e = rows->Err()) return Fail(e);
    return out;
  }

  Result<std::vector<ApiInterface>> ListApiInterfaceByFilter(const Context& ctx,
                                                             const entity::ApiInterfaceFilter* filter,
                                                             const entity::Paging* paging) override {
    framework::logger::OperationLog log(ctx, "ListApiInterfaceByFilter", FilterFields(filter));
    // Has to outlive the call below: its arguments are passed by reference and printed again by
    // the error lambda.
    auto part = apiFilter2sql(filter, paging);
    return ListByFilter<ApiInterfaceEntry>(ctx, log, kInterfaces, std::string(kSelectApiInterface) + " " + part.text,
                                           part.args, "QueryApiInterfaceByFilter",
                                           [&](const std::string& sql, const Error& err) {
                                             // Runs inside ListByFilter, before it returns, so the
                                             // captured reference is still valid. The arguments
                                             // can be printed here because ListByFilter does not
                                             // move them into the query.
                                             return fmt::format(
                                                 "execute sql to query ApiInterface by filter failed , exeSql:{} "
                                                 "args:{} err:{}",
                                                 sql, ArgsText(part.args), err.Text());
                                           });
  }

  Result<int64_t> CountApiInterfaceByFilter(const Context& ctx, const entity::ApiInterfaceFilter* filter) override {
    framework::logger::OperationLog log(ctx, "CountApiInterfaceByFilter", FilterFields(filter));
    // Uses the same filter builder as the listing, so the two agree on which rows match; the null
    // page leaves out LIMIT, which would be wrong for a total.
    auto part = apiFilter2sql(filter, nullptr);
    std::string sql = "SELECT COUNT(1) FROM api_interface " + part.text;
    auto n = CountByFilter(ctx, log, sql, part.args, "apiInterface", "exesql:", " err:");
    if (!n)
      return Fail(Error::WithCauses("count apiInterface by filter failed, err:" + n.error().Text() + " ", {n.error()}));
    return n;
  }

  Result<std::vector<ApiInterface>> ListApiInterfaceByApplicationId(const Context& ctx,
                                                                    const std::string& application_id,
                                                                    const entity::Paging& paging) override {
    framework::logger::OperationLog log(ctx, "ListApiInterfaceByApplicationId", {lg::String("applicationId", application_id)});
    // Selecting through IN and not through a join returns each interface once, even if the
    // relation table should name it twice for the application.
    std::string sql = std::string(kSelectApiInterface) +
                      " WHERE id IN (SELECT api_interface_id FROM api_interface_application_relation WHERE "
                      "application_id=?)";
    // The application id comes first, as its placeholder stands in the subselect ahead of LIMIT. A
    // page with offset 40 and limit 20 makes the list application id, 40, 20.
    db::Args args{application_id};
    if (paging.Limit != 0) {
      sql += kPagingOrder;
      args.emplace_back(paging.Offset);
      args.emplace_back(paging.Limit);
    }
    auto rows = ext_->QueryContext(ctx, sql, args);
    if (!rows) {
      // A "no such row" error is an empty list for the caller; other query errors are logged and
      // returned with the database code.
      if (db::IsNotExistsRowError(rows.error())) {
        log.Debug("query ApiInterface by filter but not exist");
        return std::vector<ApiInterface>{};
      }
      log.Error("execute sql to query ApiInterface by filter failed, err:" + rows.error().Text());
      return Fail(QueryByFilterFailed(kInterfaces, rows.error()));
    }
    auto read = ScanRows<ApiInterfaceEntry>(ctx, *rows, kInterfaces);
    if (!read) return Fail(Error::Wrap("ListApiInterfaceByApplicationId scanRowsToPointer failed", read.error()));
    log.Debug("execute sql to query ApiInterface by applicationId succeed");
    return read;
  }

  Result<int64_t> CountApiInterfaceByApplicationId(const Context& ctx, const std::string& application_id) override {
    framework::logger::OperationLog log(ctx, "CountApiInterfaceByApplicationId", {lg::String("applicationId", application_id)});
    int64_t n = 0;
    // Counts rows of the relation table alone; api_interface is not consulted.
    auto st = ext_->QueryRowxContext(ctx, "SELECT COUNT(1) FROM api_interface_application_relation WHERE application_id = ?",
                                     {application_id})
                  .Scan({&n});
    if (!st) {
      if (db::IsNotExistsRowError(st.error())) return int64_t{0};
      log.Error("count apiInterface by applicationId failed, err:" + st.error().Text());
      return Fail(st.error());
    }
    return n;
  }

  Status UpdateApiInterface(const Context& ctx, ApiInterface& current,
                            const entity::UpdateApiInterfaceDTO& dto) override {
    framework::logger::OperationLog log(ctx, "UpdateApiInterface", {rec::LogAttr("apiInterface", current), rec::LogAttr("dto", dto)});
    Assignments set;
    // Each call compares the wanted value with current and puts the new one into it. The row
    // itself is chosen by dto.Id, not by current's id.
    set.Patch(dto.Name, current.Name, "name = ?");
    set.Patch(dto.ApiPath, current.ApiPath, "api_path = ?");
    set.Patch(dto.ApiMethod, current.ApiMethod, "api_method = ?");
    set.Patch(dto.Comment, current.Comment, "`comment` = ?");
    set.Patch(dto.GroupId, current.GroupId, "group_id = ?");
    set.Patch(dto.Editable, current.Editable, "editable = ?");
    // The condition does not ask for editable = 1, unlike the group's update, so a row that is not
    // editable can still be changed here, its editable column included.
    return UpdateRow(ctx, log, kInterfaces, std::move(set), "UPDATE api_interface  SET ", " WHERE id = ? ", dto.Id);
  }

  // Moves the given interfaces into a group: group_id is the destination, not a condition. Rows
  // that are not editable stay where they are without an error.
  Status UpdateApiInterfaceByGroupId(const Context& ctx, const std::string& group_id,
                                     const std::vector<std::string>& ids) override {
    framework::logger::OperationLog log(ctx, "UpdateApiInterfaceByGroupId");
    if (ids.empty()) return Fail(entity::BadRequestParameter);
    // A cached interface carries its group: a move must not leave the former one readable.
    auto fence = FenceKeys(ctx, log, kApiInterfaceKeyPrefix, ids);
    // A prepared statement holds at most 65,535 values: a longer list moves in several statements,
    // inside the caller's transaction.
    constexpr size_t kIdsPerStatement = 65000;
    // True as soon as one statement changed a row, so a part of the list that matches nothing does
    // not make the whole move count as without effect.
    bool affected = false;
    Error unaffected;
    // 130,001 ids run as 65,000, 65,000 and 1; std::min keeps the last part inside the list.
    // Adding the group id makes at most 65,001 values in a statement, below the limit. A failing
    // part ends the loop at once, and undoing the earlier parts is left to the caller's
    // transaction.
    for (size_t at = 0; at < ids.size(); at += kIdsPerStatement) {
      std::vector<std::string> part(ids.begin() + at, ids.begin() + std::min(ids.size(), at + kIdsPerStatement));
      auto in = db::BuildInArrayCondition(part);
      std::string sql = "UPDATE api_interface SET group_id = ? WHERE editable = 1 AND  id IN " + in.text;
      // The group id has to be first, because its placeholder in SET stands before those of the id
      // list.
      db::Args args{group_id};
      for (auto& v : in.values) args.push_back(std::move(v));
      auto res = ext_->ExecContext(ctx, sql, args);
      if (!res) {
        log.Error(fmt::format("execute sql to update ApiInterface groupid failed, exesql:{},sqlUpdateArgs:{},err:{}",
                              sql, ArgsText(args), res.error().Text()));
        return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, " update ApiInterface groupid failed ",
                                 res.error()));
      }
      if (auto st = db::VerifySqlExecuteResultAffected(*res); st) {
        affected = true;
      } else {
        unaffected = st.error();
      }
    }
    // Having changed nothing still counts as success for the caller; the log line carries the last
    // such result.
    if (!affected) {
      log.Error("execute sql to update ApiInterface groupid succeed but no rows affected, err:" + unaffected.Text());
      return {};
    }
    log.Debug("execute sql to update ApiInterface groupid succeed");
    return {};
  }

  Status DeleteApiInterface(const Context& ctx, const std::vector<std::string>& ids) override {
    framework::logger::OperationLog log(ctx, "DeleteApiInterface");
    // An empty list is refused as a bad request, before any key is fenced or an IN condition is
    // built without values.
    if (ids.empty()) return Fail(entity::BadRequestParameter);
    // Rows that are not editable do not match and survive, so success does not mean that all the
    // given ids are gone.
    return DeleteRows(ctx, log, kInterfaces, ids, "DELETE FROM api_interface WHERE editable = 1 AND id IN ",
                      "execute sql Delete ApiInterface by ids ,");
  }

  // Returns a second repository that runs its statements through the given context and shares this
  // one's cache. The present object is left as it is, so the caller must use the returned one for
  // work that belongs to the transaction.
  std::shared_ptr<repository::ApiInterfaceRepository> UseTransaction(
      std::shared_ptr<db::ExtContext> ext) const override {
    return std::make_shared<ApiInterfaceRepo>(std::move(ext), cache_);
  }

  Status CreateApiInterfaceGroup(const Context& ctx, const ApiInterfaceGroup* group) override {
    // Six columns and six values in the same order; here editable comes last, after the creator,
    // and not in the middle as it does for interfaces.
    return InsertRow(ctx, "CreateApiInterfaceGroup", kGroups, group,
                     "INSERT INTO api_interface_group (id, name, `comment`, create_by_user_id,"
                     "create_by_user_name,editable) VALUES (?, ?, ?, ?, ?, ?)",
                     [](const ApiInterfaceGroup& g) -> db::Args {
                       return {g.Id, g.Name, g.Comment, g.CreateByUserId, g.CreateByUserName, g.Editable};
                     });
  }

  // Any failure of the cache read (a miss, the missing-id marker, an undecodable value) falls
  // through to the database.
  Result<ApiInterfaceGroup> GetApiInterfaceGroup(const Context& ctx, const std::string& id) override {
    framework::logger::OperationLog log(ctx, "GetApiInterfaceGroup", {lg::String("id", id)});
    if (auto hit = getApiInterfaceGroupByidFromCache(ctx, id); hit) {
      if (log.DebugOn()) log.Debug("get extended info from cache success,value:" + rec::ToLogJson(*hit));
      return hit;
    }
    // No row has an empty id: nothing to look up.
    if (id.empty()) return Fail(entity::ApiInterfaceGroupNotExist);
    const std::string key = std::string(kApiInterfaceGroupKeyPrefix) + id;
    // Taken after the cache has missed but before the database is read, so a write between the
    // read and the fill is noticed.
    auto ticket = TakeTicket(ctx, key);
    auto group = GetRow<ApiInterfaceGroupEntry>(ctx, log, kGroups, " WHERE id=?", {id}, "apiInterfaceGroup by id");
    if (!group) return group;
    log.Debug("get apiInterfaceGroup from db success, set cache...");
    // Stored by way of CachedApiInterfaceGroup and not as the entity's own JSON, because decoding
    // goes through that type as well. The interfaces are not loaded here, so the list is empty in
    // the cached text.
    updateCache(ctx, key, ticket, CachedApiInterfaceGroup::Text(*group), kCacheValidity);
    return group;
  }

  // Like the lookups of interfaces by name, this goes past the cache in both directions, because
  // entries are kept by id.
  Result<ApiInterfaceGroup> GetApiInterfaceGroupByName(const Context& ctx, const std::string& name) override {
    framework::logger::OperationLog log(ctx, "GetApiInterfaceGroupByName", {lg::String("name", name)});
    return GetRow<ApiInterfaceGroupEntry>(ctx, log, kGroups, " WHERE name=?", {name}, "apiInterfaceGroup by name");
  }

  Result<std::vector<ApiInterfaceGroup>> ListApiInterfaceGroupByFilter(const Context& ctx,
                                                                       const entity::ApiInterfaceGroupFilter* filter,
                                                                       const entity::Paging* paging) override {
    framework::logger::OperationLog log(ctx, "ListApiInterfaceGroupByFilter", GroupFilterFields(filter));
    auto part = apiGroupFilter2sql(filter, paging);
    // No extra space is needed: the filter's text is either empty or begins with one.
    return ListByFilter<ApiInterfaceGroupEntry>(ctx, log, kGroups, std::string(kSelectApiInterfaceGroup) + part.text,
                                                part.args, "QueryApiInterfaceGroupByFilter",
                                                [](const std::string& sql, const Error& err) {
                                                  return fmt::format(
                                                      "execute sql to query ApiInterfaceGroup by filter failed, "
                                                      "sql:{}, err:{}",
                                                      sql, err.Text());
                                                });
  }

  Result<int64_t> CountApiInterfaceGroupByFilter(const Context& ctx,
                                                 const entity::ApiInterfaceGroupFilter* filter) override {
    framework::logger::OperationLog log(ctx, "CountApiInterfaceGroupByFilter", GroupFilterFields(filter));
    // The null page makes this the total over all matches, to go with a listing that shows one
    // page of them.
    auto part = apiGroupFilter2sql(filter, nullptr);
    std::string sql = "SELECT COUNT(1) FROM api_interface_group " + part.text;
    auto n = CountByFilter(ctx, log, sql, part.args, "apiInterface group", "sql:", ", err:");
    if (!n) return Fail(Error::Wrap("count apiInterface group by filter failed", n.error()));
    return n;
  }

  Status UpdateApiInterfaceGroup(const Context& ctx, ApiInterfaceGroup& current,
                                 const entity::UpdateApiInterfaceGroupDTO& dto) override {
    framework::logger::OperationLog log(ctx, "UpdateApiInterfaceGroup", {rec::LogAttr("apiInterfaceGroup", current), rec::LogAttr("dto", dto)});
    // Name, comment and editable are the columns an update can change; the creator stays as it was
    // inserted.
    Assignments set;
    set.Patch(dto.Name, current.Name, "name = ?");
    set.Patch(dto.Comment, current.Comment, "`comment` = ?");
    set.Patch(dto.Editable, current.Editable, "editable = ?");
    // A group that is not editable matches no row. UpdateRow logs that and returns success, so the
    // caller cannot tell it from a change that was made.
    return UpdateRow(ctx, log, kGroups, std::move(set), "UPDATE api_interface_group  SET ",
                     " WHERE editable = 1 AND id = ? ", dto.Id);
  }

  Status DeleteApiInterfaceGroup(const Context& ctx, const std::vector<std::string>& ids) override {
    framework::logger::OperationLog log(ctx, "DeleteApiInterfaceGroup");
    if (ids.empty()) return Fail(entity::BadRequestParameter);
    return DeleteRows(ctx, log, kGroups, ids, "DELETE FROM api_interface_group WHERE editable = 1 AND id IN ",
                      "execute sql Delete ApiInterfaceGroup by ids, ");
  }

  Result<std::vector<ApiInterfaceGroup>> BatchGetApiInterfaceGroup(const Context& ctx,
                                                                   const std::vector<std::string>& ids) override {
    framework::logger::OperationLog log(ctx, "BatchGetApiInterfaceGroup");
    // A caller with nothing to ask for must skip the call, as an empty list is an error here.
    if (ids.empty()) {
      log.Debug("BatchGetApiInterfaceGroup given ids is null");
      return Fail(entity::BadRequestParameter);
    }
    return BatchGet<ApiInterfaceGroupEntry>(ctx, log, kGroups, ids, &ApiInterfaceRepo::decodeCachedApiInterfaceGroup);
  }

 private:
  // A null filter is logged as a literal null, since the record logger needs an object to read
  // from.
  static std::vector<lg::Attr> FilterFields(const entity::ApiInterfaceFilter* filter) {
    if (filter == nullptr) return {lg::Raw("filter", "null")};
    return {rec::LogAttr("filter", *filter)};
  }

  static std::vector<lg::Attr> GroupFilterFields(const entity::ApiInterfaceGroupFilter* filter) {
    if (filter == nullptr) return {lg::Raw("filter", "null")};
    return {rec::LogAttr("filter", *filter)};
  }

  // One row as its entity: the table's missing code when there is none.
  template <class Entry>
  static auto ScanRow(const Context& ctx, db::Row row, const Table& t) -> Result<decltype(std::declval<Entry>().ToEntity())> {
    framework::logger::OperationLog log(ctx, t.scan_row_method);
    // There are three outcomes: a failed scan, a scan without a row, which leaves the pointer
    // empty, and a filled entry. They become the database code, the table's missing code and the
    // entity.
    auto rec = db::ScanRowToPointer<Entry>(
        &row, [] { return std::make_unique<Entry>(); }, [](Entry& e) { return e.Dests(); });
    if (!rec) {
      log.Error("scan query apiInterface row failed, err:" + rec.error().Text());
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, ":scan query apiInterface row failed: ",
                               rec.error()));
    }
    if (!*rec) return Fail(t.missing);
    log.Debug("scan row apiInterface succeed");
    return std::move(**rec).ToEntity();
  }

  template <class Entry>
  static auto ScanRows(const Context& ctx, db::Rows& rows, const Table& t)
      -> Result<std::vector<decltype(std::declval<Entry>().ToEntity())>> {
    // Reads all rows into entries before any is converted, so a failure midway returns an error
    // and not a shortened list.
    auto read = db::ScanRowsToStruct<Entry>(&rows, [](Entry& e) { return e.Dests(); });
    if (!read) {
      framework::logger::OperationLog(ctx, t.scan_rows_method)
          .Error("query " + std::string(t.what) + "s failed, err:" + read.error.Text());
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, ": ", read.error));
    }
    std::vector<decltype(std::declval<Entry>().ToEntity())> out;
    out.reserve(read.records.size());
    for (auto& r : read.records) out.push_back(std::move(r).ToEntity());
    return out;
  }

  // One row by a lookup's condition; a failed read is logged as the lookup's failure.
  template <class Entry>
  auto GetRow(const Context& ctx, const framework::logger::OperationLog& log, const Table& t, std::string_view where,
              db::Args args, std::string_view lookup) const -> Result<decltype(std::declval<Entry>().ToEntity())> {
    // The missing code from ScanRow passes through unchanged, so callers can tell "no such row"
    // from a broken read.
    auto row = ScanRow<Entry>(
        ctx, ext_->QueryRowxContext(ctx, std::string(t.select) + std::string(where), std::move(args)), t);
    // A row that does not exist arrives as an error too, so an ordinary lookup that finds nothing
    // also writes this line.
    if (!row) log.Error(fmt::format("execute sql to get {} failed, err:{}", lookup, row.error().Text()));
    return row;
  }

  static Error QueryByFilterFailed(const Table& t, const Error& cause) {
    return CodeAndCause(entity::ServerInternalDatabaseOperatorFailed,
                        ":query " + std::string(t.What) + " by filter failed: ", cause);
  }

  // The rows of a filtered listing; none found is an empty list. `failed` words the error line.
  template <class Entry, class FailedLine>
  Result<std::vector<decltype(std::declval<Entry>().ToEntity())>> ListByFilter(
      const Context& ctx, const framework::logger::OperationLog& log, const Table& t, const std::string& sql,
      const db::Args& args, std::string_view scan_name, FailedLine failed) const {
    // The check spares building the text when debug output is off.
    if (log.DebugOn()) log.Debug(fmt::format("execute sql to query {}, sql:{}", t.What, sql));
    auto rows = ext_->QueryContext(ctx, sql, args);
    if (!rows) {
      if (db::IsNotExistsRowError(rows.error())) {
        log.Error(fmt::format("query {} by filter but not exist, sql:{}", t.What, sql));
        return std::vector<decltype(std::declval<Entry>().ToEntity())>{};
      }
      log.Error(failed(sql, rows.error()));
      return Fail(QueryByFilterFailed(t, rows.error()));
    }
    auto read = ScanRows<Entry>(ctx, *rows, t);
    // Wrapping puts the name of the listing in front while the scan's own error stays in the
    // chain.
    if (!read) return Fail(Error::Wrap(std::string(scan_name) + " scanRowsToPointer failed", read.error()));
    log.Debug(fmt::format("execute sql to query {} by filter succeed", t.What));
    return read;
  }

  // The count of a filtered listing; no count row counts 0. The query's error is the caller's to word.
  Result<int64_t> CountByFilter(const Context& ctx, const framework::logger::OperationLog& log,
                                const std::string& sql, const db::Args& args, std::string_view what,
                                std::string_view sql_key, std::string_view err_key) const {
    if (log.DebugOn()) log.Debug(fmt::format("execute sql to count {} by filter, sql:{}", what, sql));
    // Optional so that a NULL result can be read; it ends up as 0 just like a count without a row.
    std::optional<int64_t> n;
    auto st = ext_->QueryRowxContext(ctx, sql, args).Scan({&n});
    if (!st) {
      if (db::IsNotExistsRowError(st.error())) return int64_t{0};
      log.Error(fmt::format("execute sql to count {} by filter failed, {}{}{}{}", what, sql_key, sql, err_key,
                            st.error().Text()));
      return Fail(st.error());
    }
    return n.value_or(0);
  }

  // Inserts one row; no record to insert is refused before anything runs. `values` gives the
  // statement's values from the record.
  template <class T, class Values>
  Status InsertRow(const Context& ctx, std::string_view method, const Table& t, const T* row, std::string_view sql,
                   Values values) const {
    // Comes first because the log attributes below already read the record.
    if (row == nullptr) return Fail("incorrect ApiInterface: Nil");
    framework::logger::OperationLog log(ctx, method, {rec::LogAttr("data", *row)});
    const std::string& id = row->Id;
    db::Args args = values(*row);
    log.Debug(fmt::format("execute sql to create {} ...", t.name));
    // A new row needs the fence too: its key may hold the missing-id marker, which would go on
    // hiding the row from reads that trust the cache.
    auto fence = FenceKeys(ctx, log, t.prefix, {id});
    auto res = ext_->ExecContext(ctx, sql, std::move(args));
    if (!res) {
      log.Error(fmt::format("execute sql to create {} failed, err:{}", t.name, res.error().Text()));
      // Two creates that both passed the service's checks end here: the second is a duplicate.
      if (t.known_duplicates && IsDuplicateInterface(ctx, *ext_, res.error()))
        return Fail(CodeAndCause(entity::ApiInterfaceAlreadyExist, ": ", res.error()));
      return Fail(Error::Wrap(fmt::format("create {} {} failed", t.name, framework::utils::Quote(id)), res.error()));
    }
    // An insert without an affected row is a failure, whereas updates and deletes accept it: here
    // the row the caller asked for would not exist.
    if (auto st = db::VerifySqlExecuteResultAffected(*res); !st) {
      log.Error(fmt::format("execute sql to create {} failed: no affected rows, err:{}", t.name, st.error().Text()));
      return Fail(
          Error::Wrap(fmt::format("create {} data id {} failed", t.name, framework::utils::Quote(id)), st.error()));
    }
    log.Debug(fmt::format("execute sql to create {} succeed", t.name));
    return {};
  }

  // Runs one UPDATE made of head, assignments and tail. A changed name and editable flag give
  // "name = ? , editable = ?" between SET and WHERE, with the name, the flag and the id as
  // arguments.
  Status UpdateRow(const Context& ctx, const framework::logger::OperationLog& log, const Table& t, Assignments set,
                   std::string_view head, std::string_view tail, const std::string& id) const {
    // Without any assignment the SQL would be malformed, so this returns success before the cache
    // is fenced or the database asked.
    if (set.sets.empty()) {
      log.Debug(fmt::format("execute sql to update {} succeed no change", t.what));
      return {};
    }
    std::string sql = std::string(head) + Join(set.sets, " , ") + std::string(tail);
    // Added last, since the placeholder for the id stands in the tail, behind all the assignments.
    set.args.emplace_back(id);
    auto fence = FenceKeys(ctx, log, t.prefix, {id});
    // Logged ahead of the call because the arguments are moved into it and cannot be printed
    // afterwards.
    if (log.DebugOn())
      log.Debug(fmt::format("execute sql to update {}, sql:{}, args:{}", t.what, sql, ArgsText(set.args)));
    auto res = ext_->ExecContext(ctx, sql, std::move(set.args));
    if (!res) {
      log.Error(fmt::format("update {} failed, err:{}", t.what, res.error().Text()));
      if (t.known_duplicates && IsDuplicateInterface(ctx, *ext_, res.error()))
        return Fail(CodeAndCause(entity::ApiInterfaceAlreadyExist, ": ", res.error()));
      // The driver's text stays in the log; the returned error carries the database code without
      // it. A duplicate of an interface has already left by the branch above.
      return Fail(Error::Wrap(fmt::format("update {} {} failed", t.what, framework::utils::Quote(id)),
                              entity::ServerInternalDatabaseOperatorFailed.Err()));
    }
    // No affected row is reported as success, so a caller that must know whether the row exists
    // has to look it up itself.
    if (auto st = db::VerifySqlExecuteResultAffected(*res); !st) {
      log.Error(fmt::format("update {} succeed but no rows affected, err:{}", t.what, st.error().Text()));
      return {};
    }
    log.Debug(fmt::format("execute sql to update {} succeed", t.what));
    return {};
  }

  // Deletes the editable rows among the ids; `debug_head` opens the statement's debug line.
  Status DeleteRows(const Context& ctx, const framework::logger::OperationLog& log, const Table& t,
                    const std::vector<std::string>& ids, std::string_view sql_head, std::string_view debug_head) const {
    // Taken for all given ids, even those whose rows turn out not to be editable; their entries
    // are just read again from the database.
    auto fence = FenceKeys(ctx, log, t.prefix, ids);
    auto in = db::BuildInArrayCondition(ids);
    std::string sql = std::string(sql_head) + in.text;
    if (log.DebugOn()) log.Debug(fmt::format("{}sqlArgs:{}, exesql:{}", debug_head, ArgsText(in.values), sql));
    // The values are passed without a move, because the error line below prints them again.
    auto res = ext_->ExecContext(ctx, sql, in.values);
    if (!res) {
      log.Error(fmt::format("execute sql to delete {} failed, sqlArgs:{}, exesql:{} err:{}", t.What,
                            ArgsText(in.values), sql, res.error().Text()));
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, fmt::format(" delete {} failed ", t.What),
                               res.error()));
    }
    if (auto st = db::VerifySqlExecuteResultAffected(*res); !st) {
      log.Error(fmt::format("execute sql to delete {} succeed but no rows affected, err:{}", t.What, st.error().Text()));
      return {};
    }
    log.Debug(fmt::format("execute sql delete {} by id succeed", t.What));
    return {};
  }

  // The ids' rows, from the cache where it holds them (a known-missing id is left out) and from the
  // database for the rest.
  template <class Entry, class Decode>
  Result<std::vector<decltype(std::declval<Entry>().ToEntity())>> BatchGet(
      const Context& ctx, const framework::logger::OperationLog& log, const Table& t,
      const std::vector<std::string>& ids, Decode decode) const {
    using Entity = decltype(std::declval<Entry>().ToEntity());
    std::vector<Entity> out;
    std::vector<std::string> misses;
    auto cached = ReadCache(ctx, t.prefix, ids);
    for (size_t i = 0; i < ids.size(); ++i) {
      // Starts as a failure other than the missing code, so when the cache cannot be read each id
      // counts as a miss and goes to the database.
      Result<Entity> hit = Fail(entity::ServerInternalError);
      // ReadCache has checked that there is one value per id, which keeps this index in range.
      if (cached) hit = (this->*decode)(ctx, ids[i], (*cached)[i]);
      if (hit) {
        out.push_back(std::move(*hit));
      } else if (!hit.error().Is(t.missing)) {
        // Reached for a plain miss and for an undecodable value. A known-missing id has been
        // dropped by the condition above and is not queried.
        misses.push_back(ids[i]);
      }
    }
    // With everything answered there is no statement to run, and an IN condition without values is
    // avoided.
    if (misses.empty()) return out;
    auto in = db::BuildInArrayCondition(misses);
    std::string sql = std::string(t.select) + "  " + " WHERE " + "id IN " + in.text + " ";
    auto rows = ext_->QueryContext(ctx, sql, std::move(in.values));
    if (!rows) {
      log.Error(fmt::format("execute sql to batch get {} by id failed, sql:{} ,err:{}", t.what, sql,
                            rows.error().Text()));
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, ": ", rows.error()));
    }
    auto read = ScanRows<Entry>(ctx, *rows, t);
    if (!read) {
      log.Error(fmt::format("{} to batch get apiInterface by id failed, err:{}", t.scan_rows_method,
                            read.error().Text()));
      return Fail(read.error());
    }
    for (auto& e : *read) out.push_back(std::move(e));
    if (!t.batch_succeed.empty()) log.Debug(t.batch_succeed);
    return out;
  }

  // The cached values of the ids' keys, one element per id; a cache that cannot be read fails.
  Result<std::vector<ca::OptionalValue>> ReadCache(const Context& ctx, std::string_view prefix,
                                                   const std::vector<std::string>& ids) const {
    // A missing cache is reported as a failed read, which BatchGet treats like a cache that did
    // not answer.
    if (!cache_) return Fail("cache is nil");
    std::vector<std::string> keys;
    keys.reserve(ids.size());
    for (const auto& id : ids) keys.push_back(std::string(prefix) + id);
    auto got = cache_->MultiGet(ctx, keys);
    // BatchGet pairs values with ids by index, so a result of another length is refused as a
    // whole.
    if (got && got->size() != keys.size()) return Fail("cache answered another number of keys");
    return got;
  }

  // What the cache holds for an interface: the entity, 300084 for the missing-id marker, and
  // 300000 for anything else (a miss to its callers). Undecodable text is cleared.
  // The cached text of an id decoded as T: the table's missing code for the missing-id marker, and
  // 300000 for anything else (a miss to its callers). Undecodable text is cleared.
  template <class T>
  Result<T> DecodeCached(const Context& ctx, const framework::logger::OperationLog& log, const Table& t,
                         const std::string& id, const ca::OptionalValue& cached) const {
    // Entries are written as a JSON string that holds the record's text, so a value of another
    // JSON type is handled like a miss.
    if (!cached.Exists || !cached.Value.is_string()) {
      log.Debug("get from cache failed...");
      return Fail(entity::ServerInternalError);
    }
    std::string_view text(cached.Value.get_string());
    // Compared before parsing, as the marker is a bare word and not a record.
    if (text == kCacheMissDefaultValue) {
      log.Debug(fmt::format("get {} from cache is CacheMissDefaultValue, return not exist directly...", t.what));
      return Fail(t.missing);
    }
    std::string why;
    // Two things can go wrong, text that is not JSON and JSON that does not fit T; both leave
    // their reason for the log line below.
    if (auto tree = rec::ParseJson(text); tree) {
      if (auto value = rec::Bind<T>(*tree); value) return std::move(*value);
      else why = value.error().Text();
    } else {
      why = tree.error().Text();
    }
    // Clearing the key lets a later fill replace the value; left in place, it would fail again on
    // each read until it expired. The cache pointer can be used here because both callers obtained
    // the value through it.
    std::string key = std::string(t.prefix) + id;
    log.Error(fmt::format("unmarshal {} from cache failed, the key is cleared, key:{}, err:{}", t.what, key, why));
    (void)cache_->Clear(ctx, key);
    return Fail(entity::ServerInternalError);
  }

  // What the cache holds for an interface: the entity, 300084 for the missing-id marker, and
  // 300000 for anything else.
  Result<ApiInterface> decodeCachedApiInterface(const Context& ctx, const std::string& id,
                                                const ca::OptionalValue& cached) const {
    framework::logger::OperationLog log(ctx, "getApiInterfaceByidFromCache");
    return DecodeCached<ApiInterface>(ctx, log, kInterfaces, id, cached);
  }

  Result<ApiInterfaceGroup> decodeCachedApiInterfaceGroup(const Context& ctx, const std::string& id,
                                                          const ca::OptionalValue& cached) const {
    framework::logger::OperationLog log(ctx, "getApiInterfaceGroupByidFromCache");
    if (log.DebugOn()) log.Debug("get getApiInterfaceGroup from cache..., cacheKey:" + std::string(kApiInterfaceGroupKeyPrefix) + id);
    auto c = DecodeCached<CachedApiInterfaceGroup>(ctx, log, kGroups, id, cached);
    // Passes the error on unchanged, so BatchGet still sees the missing code for a marked id.
    if (!c) return Fail(c.error());
    // The reverse of CachedApiInterfaceGroup::Text: each field copied there is moved back here, so
    // the two must change together.
    ApiInterfaceGroup g;
    g.Id = std::move(c->Id);
    g.Name = std::move(c->Name);
    g.Comment = std::move(c->Comment);
    g.Editable = c->Editable;
    g.CreateByUserId = c->CreateByUserId;
    g.CreateByUserName = std::move(c->CreateByUserName);
    g.CreateTime = std::move(c->CreateTime);
    g.UpdateTime = std::move(c->UpdateTime);
    g.ApiInterfaces = std::move(c->ApiInterfaces);
    g.ApiInterfaceCount = c->ApiInterfaceCount;
    if (log.DebugOn()) log.Debug("get from cache success, apiInterfaceGroup:" + std::string(cached.Value.get_string()));
    return g;
  }

  // A failed write is ignored: the next read goes to the database. A write of the row since the
  // ticket was taken keeps the entry out.
  void updateCache(const Context& ctx, const std::string& key, const ca::FillTicket& ticket, std::string text,
                   std::chrono::nanoseconds validity) const {
    framework::logger::OperationLog log(ctx, "updateCache");
    if (log.DebugOn()) log.Debug(fmt::format("update cache... ,key:{}, value:{}", key, text));
    // Without a cache the ticket is an empty default, and this returns before it could be used.
    // The text is stored as one JSON string, the form that DecodeCached expects.
    if (!cache_) return;
    (void)cache_->Fill(ctx, key, ticket, boost::json::value(boost::json::string(text)),
                       {ca::WithCacheValidity(validity)});
  }

  // Must be called before the database is read. A ticket taken afterwards would not show a write
  // that landed in between, and the old row could be cached over it.
  ca::FillTicket TakeTicket(const Context& ctx, const std::string& key) const {
    if (!cache_) return {};
    return cache_->Ticket(ctx, key);
  }

  // The keys are fenced before a write changes their rows and released once the change is final
  // (after the commit when the repository is bound to a transaction). The cache never fails a
  // write: when Redis cannot be reached the write goes on and the invalidation is owed.
  ca::WriteFence FenceKeys(const Context& ctx, const framework::logger::OperationLog& log, std::string_view prefix,
                           const std::vector<std::string>& ids) const {
    // Empty ids get no key, since no row has one; the rest of the list is fenced as usual. Callers
    // keep the returned fence in a local variable while their statement runs.
    std::vector<std::string> keys;
    for (const auto& id : ids)
      if (!id.empty()) keys.push_back(std::string(prefix) + id);
    auto fence = ca::WriteFence::TakeOrOwe(ctx, cache_, ext_, std::move(keys));
    // Goes to the debug log alone; callers continue with their statement and do not see the
    // failure.
    if (fence.Failure()) log.Debug("clear cache before the write failed, err:" + fence.Failure().Text());
    return fence;
  }

  // One group from the cache: 300088 for the missing-id marker, 300000 for a miss or a value that
  // cannot be read (an undecodable one is cleared).
  Result<ApiInterfaceGroup> getApiInterfaceGroupByidFromCache(const Context& ctx, const std::string& id) const {
    if (!cache_) return Fail(entity::ServerInternalError);
    auto got = cache_->Get(ctx, std::string(kApiInterfaceGroupKeyPrefix) + id);
    // Stays marked as not existing if the read fails, so an error and an absent key both take the
    // miss path of the shared decoder.
    ca::OptionalValue cached;
    if (got) {
      cached.Exists = true;
      cached.Value = std::move(*got);
    }
    return decodeCachedApiInterfaceGroup(ctx, id, cached);
  }

  // Also handed to the write fence, which ties the release of the keys to the same connection or
  // transaction as the statement.
  std::shared_ptr<db::ExtContext> ext_;
  // Shared with the repositories made by UseTransaction, and may be null.
  std::shared_ptr<ca::Cache> cache_;
};

}  // namespace

// The way to get a repository from outside, as the class itself is local to this unit. Callers see
// the interface type and share ownership of the result.
std::shared_ptr<repository::ApiInterfaceRepository> NewApiInterfaceRepo(std::shared_ptr<db::ExtContext> ext,
                                                                        std::shared_ptr<ca::Cache> cache) {
  return std::make_shared<ApiInterfaceRepo>(std::move(ext), std::move(cache));
}

}  // namespace velk::infra
