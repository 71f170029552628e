/*
 * Reads and writes rows of application_authorization through an ExtContext, with a cache in front
 * of lookups by id. GetApplication tries the cache first, then reads the row and stores it as JSON
 * text; lookups by name, lists and counts go straight to the table. Delete and update fence the
 * cache keys of the ids they touch before running their statement, so a concurrent read cannot
 * leave an old row behind. Rows pass through ApplicationRow and cached text through
 * CachedApplication, both ending as entity::Application with the interface list left unset. Driver
 * errors are logged here and mostly wrapped in an entity error code before they are returned.
 */
#include "pkg/infra/application/application_authorization_repo.h"

#include <fmt/format.h>

#include <boost/json/string.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <optional>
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
#include "framework/utils/time.h"
#include "pkg/entity/error_code.h"
#include "framework/logger/operation_log.h"

namespace velk::infra {
namespace {

namespace lg = framework::logger;
namespace db = framework::database;
namespace ca = framework::cache;
namespace rec = framework::record;
using entity::Application;
using framework::utils::Time;

// Passed with every Fill, so it also limits how long an entry may be served if its invalidation
// did not get through.
constexpr auto kCacheValidity = std::chrono::seconds(60);
// Key and kFills share this prefix, so the entries registered for removal are exactly the ones
// GetApplication writes.
constexpr std::string_view kKeyPrefix = "applicationAuth:id:";
// The order must match ApplicationRow::Dests, because scanning goes by position. create_at must
// also stay last: GetApplicationByName swaps the last destination for a string. The list query
// spells out the same columns with the alias a and has to change along with this one.
constexpr std::string_view kColumns =
    "id,name,never_expire,expire_at,authorization_status,create_by_user_id,create_by_user_name,`comment`,create_at";

// For example, id "42" gives "applicationAuth:id:42".
std::string Key(const std::string& id) { return std::string(kKeyPrefix) + id; }
// Filled from the table's rows: removed after Redis comes back from older data, and read again.
const ca::Fills kFills({kKeyPrefix});

// Joins the code's text, the middle and the cause's text into one message, and attaches both the
// code's error and the cause, so a caller can still match either one. The middle is inserted as it
// stands, so it has to bring its own separators, such as ": ".
Error CodeAndCause(entity::ErrorCode code, std::string_view middle, const Error& cause) {
  return Error::WithCauses(code.Text() + std::string(middle) + cause.Text(), {code.Err(), cause});
}

// Another application holds the name already, by a unique key of whatever name an operator gave
// it. A second row under one id stays the driver's error.
bool IsDuplicateName(const Context& ctx, db::ExtContext& ext, const Error& e) {
  // The column list narrows the match to the name, which is what lets create and update answer
  // ApplicationAlreadyExist for a taken name while a repeated id keeps its plain driver error.
  return db::IsDuplicateOn(ctx, ext, e, "application_authorization", {"name"});
}

// The entity as the cache keeps it: "api_interfaces" is written as null, and a value written by
// another version may lack members.
struct CachedApplication {
  // ApiInterfaces is never filled from the entity in ToCacheText nor copied back in FromCache, so
  // a cache hit and a table read both return an application without interfaces.
  std::string Id, Name, Comment, CreateByUserName, CreateTime;
  std::optional<entity::ExpireOption> AuthorizationExpireOption;
  int32_t AuthorizationStatus = 0;
  std::vector<entity::ApiInterface> ApiInterfaces;
  int64_t CreateByUserId = 0;

  using S = CachedApplication;
  // These strings are the member names in the stored JSON, so renaming one affects entries already
  // in the cache. Only id and name are required: a value without them fails to bind, and FromCache
  // then clears it. A newly added field should be Optional too, or entries written before it would
  // be rejected.
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &S::Id), rec::Field("name", &S::Name), rec::Field("comment", &S::Comment).Optional(),
                  rec::Field("authorization_expire_option", &S::AuthorizationExpireOption).Optional(),
                  rec::Field("authorization_status", &S::AuthorizationStatus).Optional(),
                  rec::Field("api_interfaces", &S::ApiInterfaces).Optional().Nullable(),
                  rec::Field("create_by_user_id", &S::CreateByUserId).Optional(),
                  rec::Field("create_by_user_name", &S::CreateByUserName).Optional(),
                  rec::Field("create_time", &S::CreateTime).Optional());
};

// One row in column order. create_at is NULL only for rows written around the schema's default.
struct ApplicationRow {
  // The initial values matter for create_at in particular: it stays empty on a NULL, and also when
  // GetApplicationByName scans that column elsewhere.
  std::string Id;
  std::string Name;
  std::string Comment;
  int64_t NeverExpire = 0;
  std::string ExpireTime;
  int32_t AuthorizationStatus = 0;
  int64_t CreateByUserId = 0;
  std::string CreateByUserName;
  std::optional<Time> CreateTime;

  // The pointers refer to this object's own members, so the row must stay in place and alive until
  // the scan has finished.
  std::vector<db::Dest> Dests() {
    return {&Id,      &Name,      &NeverExpire, &ExpireTime, &AuthorizationStatus, &CreateByUserId, &CreateByUserName,
            &Comment, &CreateTime};
  }
  // Callable only on an rvalue because it moves the strings out; the row is spent afterwards. The
  // expire option always comes out set, even for an application created without one:
  // CreateApplication stores that as 0 and an empty string, which reads back as NeverExpire false
  // with an empty ExpireTime.
  Application toApplication() && {
    Application a;
    a.Id = std::move(Id);
    a.Name = std::move(Name);
    a.Comment = std::move(Comment);
    // Only the number 1 means never expiring; any other value in the column reads as false.
    a.AuthorizationExpireOption = entity::ExpireOption{NeverExpire == 1, std::move(ExpireTime)};
    a.AuthorizationStatus = AuthorizationStatus;
    a.CreateByUserId = CreateByUserId;
    a.CreateByUserName = std::move(CreateByUserName);
    // A NULL time is the zero time as it stands (UTC): moving it into the local zone would
    // write that zone's historic offset onto year 1.
    a.CreateTime = CreateTime ? CreateTime->Local().FormatDateTime() : Time().FormatDateTime();
    return a;
  }
};

// The args stand in the same order as the question marks in text, so the two must be passed on
// together.
struct SqlPart {
  std::string text;
  db::Args args;
};

// The table always carries the alias a. The name filter is a prefix match.
SqlPart appFilter2sql(const entity::ApplicationFilter* filter, const entity::Paging* paging) {
  SqlPart out;
  std::vector<std::string> conditions;
  if (filter != nullptr) {
    if (filter->AuthorizationStatus) {
      conditions.emplace_back(" a.authorization_status = ? ");
      out.args.emplace_back(*filter->AuthorizationStatus);
    }
    if (filter->NameFilterFuzzy) {
      // The wildcard is appended to the bound value, not to the SQL: a filter of "pay" binds
      // "pay%" and matches names starting with "pay".
      conditions.emplace_back(" a.name like ?");
      out.args.emplace_back(*filter->NameFilterFuzzy + "%");
    }
  }
  // Each condition carries its own surrounding blanks, so the pieces can be joined directly. With
  // both filters set, the text tests the status first and the name second, the order in which the
  // args were added.
  if (!conditions.empty()) {
    out.text = " WHERE ";
    for (size_t i = 0; i < conditions.size(); ++i) {
      if (i > 0) out.text += " AND ";
      out.text += conditions[i];
    }
  }
  // A Limit of 0 means no paging, and then the ordering is dropped as well, so rows arrive in
  // whatever order the database returns them. Offset 20 with Limit 10 gives "LIMIT 20,10": skip 20
  // rows, return up to 10.
  if (paging != nullptr && paging->Limit != 0)
    out.text += fmt::format(" ORDER BY create_at ASC LIMIT {},{}", paging->Offset, paging->Limit);
  return out;
}

class ApplicationAuthorizationRepo final : public repository::ApplicationAuthorizationRepository {
 public:
  ApplicationAuthorizationRepo(std::shared_ptr<db::ExtContext> ext, std::shared_ptr<ca::Cache> cache)
      : ext_(std::move(ext)), cache_(std::move(cache)) {}

  // Returns a new repository over the given context and leaves this one as it was. The cache is
  // shared between the two, so fences and fills made through either act on the same entries.
  std::shared_ptr<repository::ApplicationAuthorizationRepository> UseTransaction(
      std::shared_ptr<db::ExtContext> ext) const override {
    return std::make_shared<ApplicationAuthorizationRepo>(std::move(ext), cache_);
  }

  // Takes no fence, unlike update and delete: GetApplication stores only rows it has found, so
  // there is no cached absence that a new row would have to overturn.
  Status CreateApplication(const Context& ctx, const Application& app) override {
    framework::logger::OperationLog log(ctx, "CreateApplication");
    const auto& opt = app.AuthorizationExpireOption;
    auto res = ext_->ExecContext(
        ctx,
        "INSERT INTO application_authorization "
        "(id,name,never_expire,expire_at,authorization_status,create_by_user_id,create_by_user_name,`comment`) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {app.Id, app.Name, (opt && opt->NeverExpire) ? 1 : 0, opt ? opt->ExpireTime : std::string(),
         app.AuthorizationStatus, app.CreateByUserId, app.CreateByUserName, app.Comment});
    if (!res) {
      log.Error("create application_authorization execContext fail, err: " + res.error().Text());
      // Two creates that both passed the service's name check end here: the second is a duplicate.
      if (IsDuplicateName(ctx, *ext_, res.error())) return Fail(CodeAndCause(entity::ApplicationAlreadyExist, ": ", res.error()));
      return Fail(res.error());
    }
    // An insert that reports no affected row is logged but still returns success.
    if (!db::VerifySqlExecuteResultAffected(*res)) log.Error("create application_authorization no rows affected");
    return {};
  }

  Status DeleteApplication(const Context& ctx, const std::vector<std::string>& ids) override {
    framework::logger::OperationLog log(ctx, "DeleteApplication");
    // Held in a local so that it spans the statement below and is released on every return path,
    // including the failing ones.
    auto fence = FenceKeys(ctx, log, ids, "delete application_authorization cache fail, err: ");
    std::string sql = "DELETE FROM application_authorization   WHERE ";
    db::Args args;
    if (!ids.empty()) {
      auto in = db::BuildInArrayCondition(ids);
      // The builder returns the placeholder text together with its values, and both must come from
      // the same call so that their counts agree.
      sql += " id IN " + in.text;
      args = std::move(in.values);
    }
    sql += " ";
    auto res = ext_->ExecContext(ctx, sql, std::move(args));
    if (!res) {
      log.Error("execute sql to delete application_authorization failed, err: " + res.error().Text());
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed,
                               " delete application_authorization failed ", res.error()));
    }
    // Deleting ids that are not in the table is logged and still counts as success, so repeating a
    // delete does no harm.
    if (auto st = db::VerifySqlExecuteResultAffected(*res); !st)
      log.Error("execute sql to delete application_authorization succeed but no rows affected, err: " +
                st.error().Text());
    return {};
  }

  // Asks the table directly and leaves the cache alone, so an entry that is still cached cannot
  // make a removed row look present.
  Result<bool> HasApplication(const Context& ctx, const std::string& id) override {
    framework::logger::OperationLog log(ctx, "HasApplication", {lg::String("id", id)});
    std::optional<int64_t> n;
    auto st = ext_->QueryRowxContext(ctx, "SELECT COUNT(*) FROM application_authorization WHERE id=?", {id}).Scan({&n});
    if (!st) {
      log.Error("execute sql to count application_authorization by id failed, err: " + st.error().Text());
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, ": ", st.error()));
    }
    return n.value_or(0) > 0;
  }

  // A miss goes through ticket, query and fill in that order. A missing row returns
  // ApplicationNotExist before the fill, so absence is not cached and the next call queries again.
  // The driver's error appears only in the log here; the caller gets the bare code.
  Result<Application> GetApplication(const Context& ctx, const std::string& id) override {
    framework::logger::OperationLog log(ctx, "GetApplication", {lg::String("id", id)});
    const std::string key = Key(id);
    if (auto hit = FromCache(ctx, log, key)) {
      log.Debug("invoke GetApplication from cache success, id: " + id);
      return std::move(*hit);
    }
    // Taken before the read: a write that lands after it keeps this read out of the cache.
    auto ticket = cache_->Ticket(ctx, key);
    ApplicationRow row;
    auto dests = row.Dests();
    auto st = ext_->QueryRowxContext(
                      ctx, "SELECT " + std::string(kColumns) + " FROM application_authorization WHERE id=?", {id})
                  .Scan(dests);
    if (!st) {
      log.Error("execute sql to get application_authorization by id failed, err: " + st.error().Text());
      if (db::IsNotExistsRowError(st.error())) return Fail(entity::ApplicationNotExist);
      return Fail(entity::ServerInternalDatabaseOperatorFailed);
    }
    // The row's strings are moved into the application, so the cache text below has to be built
    // from app and not from row.
    Application app = std::move(row).toApplication();
    // The row is there whatever the cache says: a failed store costs the next read a query.
    auto stored = cache_->Fill(ctx, key, ticket, boost::json::value(boost::json::string(ToCacheText(app))),
                               {ca::WithCacheValidity(kCacheValidity)});
    if (!stored) log.Error("set cache application:id failed, err: " + stored.error().Text());
    return app;
  }

  // Neither reads nor fills the cache, whose keys are built from ids alone.
  Result<Application> GetApplicationByName(const Context& ctx, const std::string& name) override {
    framework::logger::OperationLog log(ctx, "GetApplicationByName", {lg::String("name", name)});
    ApplicationRow row;
    std::string create_at;
    auto dests = row.Dests();
    // Sends the last column, create_at, into a string, so its text is returned as scanned, without
    // the conversion to local time that toApplication applies.
    dests.back() = &create_at;
    auto st = ext_->QueryRowxContext(
                      ctx, "SELECT " + std::string(kColumns) + " FROM application_authorization WHERE name=?", {name})
                  .Scan(dests);
    if (!st) {
      log.Error("execute sql to get application_authorization by name failed, err: " + st.error().Text());
      if (db::IsNotExistsRowError(st.error())) return Fail(entity::ApplicationNotExist);
      return Fail(entity::ServerInternalDatabaseOperatorFailed);
    }
    Application app = std::move(row).toApplication();
    // Has to follow toApplication: row.CreateTime was never scanned, so the conversion has just
    // written the zero time here.
    app.CreateTime = std::move(create_at);
    return app;
  }

  Result<std::vector<Application>> ListApplicationByFilter(const Context& ctx, const entity::ApplicationFilter* filter,
                                                           const entity::Paging* paging) override {
    framework::logger::OperationLog log(ctx, "ListApplicationByFilter", {FilterAttr(filter), PagingAttr(paging)});
    auto part = appFilter2sql(filter, paging);
    std::string sql =
        "SELECT a.id,a.name,a.never_expire,a.expire_at,a.authorization_status,a.create_by_user_id,"
        "a.create_by_user_name,a.`comment`,a.create_at FROM application_authorization AS a " +
        part.text;
    auto rows = ext_->QueryContext(ctx, sql, part.args);
    if (!rows) {
      if (db::IsNotExistsRowError(rows.error())) {
        log.Error("query ListApplicationByFilter by filter not existed, err: " + rows.error().Text());
        return Fail(entity::ApplicationNotExist);
      }
      log.Error(fmt::format("execute sql ListApplicationByFilter by filter failed, sql: {}, err: {}", sql,
                            rows.error().Text()));
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed,
                               " execute sql to ListApplicationByFilter by filter failed: ", rows.error()));
    }
    // The callback is asked for destinations per record, so each row is scanned into its own
    // ApplicationRow. One row that cannot be scanned fails the whole call instead of returning a
    // partial list.
    auto read = db::ScanRowsToStruct<ApplicationRow>(&*rows, [](ApplicationRow& r) { return r.Dests(); });
    if (!read) {
      log.Error("scan rows to application by filter failed, err: " + read.error.Text());
      return Fail(
          CodeAndCause(entity::DatabaseRow2EntityFailed, " scan rows to application by filter failed", read.error));
    }
    std::vector<Application> out;
    out.reserve(read.records.size());
    for (auto& r : read.records) out.push_back(std::move(r).toApplication());
    return out;
  }

  // Uses the same filter builder as the list, with null paging, so the number covers all matching
  // rows and not just one page.
  Result<int64_t> CountApplicationByFilter(const Context& ctx, const entity::ApplicationFilter* filter) override {
    framework::logger::OperationLog log(ctx, "CountApplicationByFilter", {FilterAttr(filter)});
    auto part = appFilter2sql(filter, nullptr);
    int64_t n = 0;
    auto st = ext_->QueryRowxContext(ctx, "SELECT COUNT(1) FROM application_authorization AS a " + part.text, part.args)
                  .Scan({&n});
    if (!st) {
      log.Error("execute sql to count application_authorization failed, err: " + st.error().Text());
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, " count application_authorization failed ",
                               st.error()));
    }
    return n;
  }

  // Changes only the members that are set in the DTO and returns the application as read
  // afterwards. A DTO with nothing to change skips the fence and the statement and just reads. An
  // error is returned only when the statement itself fails.
  Result<std::optional<Application>> UpdateApplication(const Context& ctx,
                                                       const entity::UpdateApplicationDTO& dto) override {
    framework::logger::OperationLog log(ctx, "UpdateApplication");
    // Every push to sets goes with one to args in the same order, because the placeholders are
    // bound by position. The expire option always writes its two columns as a pair.
    std::vector<std::string_view> sets;
    db::Args args;
    if (dto.AuthorizationExpireOption) {
      sets.push_back("never_expire=?");
      args.emplace_back(dto.AuthorizationExpireOption->NeverExpire ? 1 : 0);
      sets.push_back("expire_at=?");
      args.emplace_back(dto.AuthorizationExpireOption->ExpireTime);
    }
    if (dto.Name) {
      sets.push_back("name=?");
      args.emplace_back(*dto.Name);
    }
    if (dto.Comment) {
      sets.push_back("`comment`=?");
      args.emplace_back(*dto.Comment);
    }
    if (dto.AuthorizationStatus) {
      sets.push_back("authorization_status=?");
      args.emplace_back(*dto.AuthorizationStatus);
    }
    if (!sets.empty()) {
      auto fence = FenceKeys(ctx, log, {dto.Id}, "delete application cache fail, err: ");
      std::string sql = "UPDATE application_authorization SET  ";
      // With a name and a comment set, this builds "SET  name=?,`comment`=?  WHERE id=?".
      for (size_t i = 0; i < sets.size(); ++i) {
        if (i > 0) sql += ",";
        sql += sets[i];
      }
      sql += "  WHERE id=?";
      // The id belongs to the last placeholder, so it is added only after all the SET values.
      args.emplace_back(dto.Id);
      auto res = ext_->ExecContext(ctx, sql, std::move(args));
      if (!res) {
        log.Error("do update Application fail, err: " + res.error().Text());
        if (IsDuplicateName(ctx, *ext_, res.error())) return Fail(CodeAndCause(entity::ApplicationAlreadyExist, ": ", res.error()));
        return Fail(res.error());
      }
      if (!db::VerifySqlExecuteResultAffected(*res)) log.Error("update status fail not affected rows, id: " + dto.Id);
    }  // the fence is released here, before the re-read
    // The re-read decides the result: if the row does not exist or the read fails, the error is
    // logged and the caller gets success with an empty optional, so callers have to check for a
    // value.
    auto app = GetApplication(ctx, dto.Id);
    if (!app) {
      log.Error("invoke GetApplication fail, err: " + app.error().Text());
      return std::optional<Application>();
    }
    return std::optional<Application>(std::move(*app));
  }

 private:
  static lg::Attr FilterAttr(const entity::ApplicationFilter* filter) {
    return filter ? rec::LogAttr("filter", *filter) : lg::Raw("filter", "null");
  }
  static lg::Attr PagingAttr(const entity::Paging* paging) {
    if (!paging) return lg::Raw("paging", "null");
    // The doubled braces are fmt's escape for literal ones: Offset 20 and Limit 10 log as
    // {"Offset":20,"Limit":10}.
    return lg::Raw("paging", fmt::format("{{\"Offset\":{},\"Limit\":{}}}", paging->Offset, paging->Limit));
  }

  // The keys are fenced before the rows change and released once the change is final. A failed
  // invalidation is logged and never fails the write: it is owed until Redis answers again.
  ca::WriteFence FenceKeys(const Context& ctx, const framework::logger::OperationLog& log,
                           const std::vector<std::string>& ids, std::string_view failed_line) const {
    // The caller has to keep the returned fence alive until its statement has run; dropping it at
    // once would release the keys before the rows change.
    std::vector<std::string> keys;
    for (const auto& id : ids) keys.push_back(Key(id));
    auto fence = ca::WriteFence::TakeOrOwe(ctx, cache_, ext_, std::move(keys));
    if (fence.Failure()) log.Error(std::string(failed_line) + fence.Failure().Text());
    return fence;
  }

  // CreateTime is stored as the text already formatted by toApplication, so a later hit returns
  // the same string as the read that filled the entry.
  static std::string ToCacheText(const Application& a) {
    CachedApplication c;
    c.Id = a.Id;
    c.Name = a.Name;
    c.Comment = a.Comment;
    c.AuthorizationExpireOption = a.AuthorizationExpireOption;
    c.AuthorizationStatus = a.AuthorizationStatus;
    c.CreateByUserId = a.CreateByUserId;
    c.CreateByUserName = a.CreateByUserName;
    c.CreateTime = a.CreateTime;
    return rec::ToJson(c);
  }

  // A value that cannot be decoded is cleared and counts as a miss: the row is read again.
  std::optional<Application> FromCache(const Context& ctx, const framework::logger::OperationLog& log, const std::string& key) const {
    auto got = cache_->Get(ctx, key);
    // A plain miss is silent; only a value that is present but unusable is logged and cleared.
    if (!got) return std::nullopt;
    // Stays as the reason when the value is not a string; a parse or bind failure below replaces
    // it with its own text.
    std::string why = "the cached value is not text";
    if (got->is_string()) {
      auto tree = rec::ParseJson(std::string_view(got->get_string()));
      if (tree) {
        auto c = rec::Bind<CachedApplication>(*tree);
        if (c) {
          Application a;
          a.Id = std::move(c->Id);
          a.Name = std::move(c->Name);
          a.Comment = std::move(c->Comment);
          a.AuthorizationExpireOption = std::move(c->AuthorizationExpireOption);
          a.AuthorizationStatus = c->AuthorizationStatus;
          a.CreateByUserId = c->CreateByUserId;
          a.CreateByUserName = std::move(c->CreateByUserName);
          a.CreateTime = std::move(c->CreateTime);
          return a;
        }
        why = c.error().Text();
      } else {
        why = tree.error().Text();
      }
    }
    log.Error("unmarshal application from cache failed, the key is cleared, err: " + why);
    (void)cache_->Clear(ctx, key);
    return std::nullopt;
  }

  std::shared_ptr<db::ExtContext> ext_;
  std::shared_ptr<ca::Cache> cache_;
};

}  // namespace

// The class itself sits in the unnamed namespace, so this is how other code obtains the
// repository, seeing only its interface.
std::shared_ptr<repository::ApplicationAuthorizationRepository> NewApplicationAuthorizationRepo(
    std::shared_ptr<db::ExtContext> ext, std::shared_ptr<ca::Cache> cache) {
  return std::make_shared<ApplicationAuthorizationRepo>(std::move(ext), std::move(cache));
}

}  // namespace velk::infra
