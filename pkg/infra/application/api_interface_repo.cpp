#include "pkg/infra/application/api_interface_repo.h"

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

constexpr auto kCacheValidity = std::chrono::seconds(120);
constexpr std::string_view kApiInterfaceKeyPrefix = "apiInterface:id:";
constexpr std::string_view kApiInterfaceGroupKeyPrefix = "apiInterfaceGroup:id:";
// A cached value marking an id known to be missing.
constexpr std::string_view kCacheMissDefaultValue = "NULL";

constexpr std::string_view kSelectApiInterface =
    "SELECT id,name,api_path,api_method,`comment`,group_id,editable,create_by_user_id,create_by_user_name,create_at,"
    "update_at FROM api_interface";
constexpr std::string_view kSelectApiInterfaceGroup =
    "SELECT id,name,create_by_user_id,create_by_user_name,`comment`,create_at,update_at,editable FROM "
    "api_interface_group";
// Rows created in the same second keep one order from page to page.
constexpr std::string_view kPagingOrder = " ORDER BY create_at ASC, id ASC LIMIT ?,?";

// "<code's text><middle><cause's text>", the code first in the chain and the cause after it.
Error CodeAndCause(entity::ErrorCode code, std::string_view middle, const Error& cause) {
  return Error::WithCauses(code.Text() + std::string(middle) + cause.Text(), {code.Err(), cause});
}

// Another row holds the name, or the path and method, already. A second row under one id stays the
// driver's error.
bool IsDuplicateInterface(const Error& e) {
  const auto* m = e.As<db::MySQLError>();
  return m != nullptr && m->Number == 1062 &&  // ER_DUP_ENTRY
         (m->Message.find("'uk_api_interface_name'") != std::string::npos ||
          m->Message.find("'uk_api_interface_path_method'") != std::string::npos);
}

std::string ArgsText(const db::Args& args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += args[i].DebugText();
  }
  out += ']';
  return out;
}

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

  std::vector<db::Dest> scannerApiInterface() {
    return {&Id,       &Name,           &ApiPath,          &ApiMethod,  &Comment,   &GroupId,
            &Editable, &CreateByUserId, &CreateByUserName, &CreateTime, &UpdateTime};
  }
  ApiInterface toApiInterfaceEntry() && {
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

  std::vector<db::Dest> scannerApiInterfaceGroup() {
    return {&Id, &Name, &CreateByUserId, &CreateByUserName, &Comment, &CreateTime, &UpdateTime, &Editable};
  }
  ApiInterfaceGroup toApiInterfaceGroup() && {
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
  std::string text;
  db::Args args;
};

SqlPart apiFilter2sql(const entity::ApiInterfaceFilter* filter, const entity::Paging* paging) {
  SqlPart out;
  std::vector<std::string_view> conditions;
  std::string in_condition;
  if (filter != nullptr) {
    if (!filter->GroupIdFilter.empty()) {
      auto in = db::BuildInArrayCondition(filter->GroupIdFilter);
      in_condition = "group_id IN" + in.text;
      conditions.push_back(in_condition);
      for (auto& v : in.values) out.args.push_back(std::move(v));
    }
    if (filter->NameFilterFuzzy) {
      conditions.push_back("name LIKE ?");
      out.args.emplace_back("%" + *filter->NameFilterFuzzy + "%");
    }
  }
  if (!conditions.empty()) out.text = " WHERE " + Join(conditions, " AND ") + " ";
  if (paging != nullptr && paging->Limit != 0) {
    out.text += kPagingOrder;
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
  if (paging != nullptr && paging->Limit != 0) {
    out.text += kPagingOrder;
    out.args.emplace_back(paging->Offset);
    out.args.emplace_back(paging->Limit);
  }
  return out;
}

class ApiInterfaceRepo final : public repository::ApiInterfaceRepository {
 public:
  ApiInterfaceRepo(std::shared_ptr<db::ExtContext> ext, std::shared_ptr<ca::Cache> cache)
      : ext_(std::move(ext)), cache_(std::move(cache)) {}

  Status CreateApiInterface(const Context& ctx, const ApiInterface* api) override {
    if (api == nullptr) return Fail("incorrect ApiInterface: Nil");
    framework::logger::OperationLog log(ctx, "CreateApiInterface", {rec::LogAttr("data", *api)});
    log.Debug("execute sql to create api_interface ...");
    auto fence = FenceKeys(ctx, log, kApiInterfaceKeyPrefix, {api->Id});
    if (!fence) return Fail(fence.error());
    auto res = ext_->ExecContext(
        ctx,
        "INSERT INTO api_interface(id, name, api_path,api_method, `comment`, group_id, editable, "
        "create_by_user_id,create_by_user_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {api->Id, api->Name, api->ApiPath, api->ApiMethod, api->Comment, api->GroupId, api->Editable,
         api->CreateByUserId, api->CreateByUserName});
    if (!res) {
      log.Error("execute sql to create api_interface failed, err:" + res.error().Text());
      // Two creates that both passed the service's checks end here: the second is a duplicate.
      if (IsDuplicateInterface(res.error())) return Fail(CodeAndCause(entity::ApiInterfaceAlreadyExist, ": ", res.error()));
      return Fail(Error::Wrap("create api_interface " + framework::utils::Quote(api->Id) + " failed", res.error()));
    }
    if (auto st = db::VerifySqlExecuteResultAffected(*res); !st) {
      log.Error("execute sql to create api_interface failed: no affected rows, err:" + st.error().Text());
      return Fail(
          Error::Wrap("create api_interface data id " + framework::utils::Quote(api->Id) + " failed", st.error()));
    }
    log.Debug("execute sql to create api_interface succeed");
    return {};
  }

  Result<ApiInterface> GetApiInterfaceById(const Context& ctx, const std::string& id) override {
    framework::logger::OperationLog log(ctx, "GetApiInterfaceById", {lg::String("id", id)});
    log.Debug("execute sql to get apiInterface by id ...");
    // No row has an empty id: nothing to look up.
    if (id.empty()) return Fail(entity::ApiInterfaceNotExist);
    const std::string key = std::string(kApiInterfaceKeyPrefix) + id;
    // Taken before the read: a write that lands after it keeps this read out of the cache.
    auto ticket = TakeTicket(ctx, key);
    auto api = scanApiInterfaceRowToPointer(
        ctx, ext_->QueryRowxContext(ctx, std::string(kSelectApiInterface) + " WHERE id=?", {id}));
    if (!api) {
      log.Error("execute sql to get apiInterface by id failed, err:" + api.error().Text());
      return Fail(api.error());
    }
    updateCache(ctx, key, ticket, rec::ToJson(*api), kCacheValidity);
    log.Debug("execute sql to get apiInterface by id succeed");
    return api;
  }

  Result<ApiInterface> GetApiInterfaceByName(const Context& ctx, const std::string& name) override {
    framework::logger::OperationLog log(ctx, "GetApiInterfaceByName", {lg::String("name", name)});
    log.Debug("execute sql to get apiInterface by name ...");
    auto api = scanApiInterfaceRowToPointer(
        ctx, ext_->QueryRowxContext(ctx, std::string(kSelectApiInterface) + " WHERE name=?", {name}));
    if (!api) {
      log.Error("execute sql to get apiInterface by name failed, err:" + api.error().Text());
      return Fail(api.error());
    }
    log.Debug("execute sql to get apiInterface by name succeed");
    return api;
  }

  Result<ApiInterface> GetApiInterface(const Context& ctx, const std::string& api_path,
                                       const std::string& api_method) override {
    framework::logger::OperationLog log(ctx, "GetApiInterface", {lg::String("apiPath", api_path), lg::String("apiMethod", api_method)});
    log.Debug("execute sql to get apiInterface by apipath and apimethod ...");
    auto api = scanApiInterfaceRowToPointer(
        ctx, ext_->QueryRowxContext(ctx, std::string(kSelectApiInterface) + " WHERE api_path = ? AND api_method = ?",
                                    {api_path, api_method}));
    if (!api) {
      log.Error("execute sql to get apiInterface by apipath and apimethod failed, err:" + api.error().Text());
      return Fail(api.error());
    }
    log.Debug("execute sql to get apiInterface by apipath and apimethod succeed");
    return api;
  }

  Result<std::vector<ApiInterface>> BatchGetApiInterfaceById(const Context& ctx,
                                                             const std::vector<std::string>& ids) override {
    framework::logger::OperationLog log(ctx, "BatchGetApiInterfaceById");
    std::vector<ApiInterface> out;
    if (ids.empty()) return out;
    std::vector<std::string> misses;
    auto cached = ReadCache(ctx, kApiInterfaceKeyPrefix, ids);
    for (size_t i = 0; i < ids.size(); ++i) {
      Result<ApiInterface> hit = Fail(entity::ServerInternalError);
      if (cached) hit = decodeCachedApiInterface(ctx, ids[i], (*cached)[i]);
      if (hit) {
        out.push_back(std::move(*hit));
      } else if (!hit.error().Is(entity::ApiInterfaceNotExist)) {
        misses.push_back(ids[i]);
      }
    }
    if (misses.empty()) return out;
    auto in = db::BuildInArrayCondition(misses);
    std::string sql = std::string(kSelectApiInterface) + "  " + " WHERE " + "id IN " + in.text + " ";
    auto rows = ext_->QueryContext(ctx, sql, std::move(in.values));
    if (!rows) {
      log.Error(fmt::format("execute sql to batch get apiInterface by id failed, sql:{} ,err:{}", sql,
                            rows.error().Text()));
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, ": ", rows.error()));
    }
    auto read = scanApiInterfaceRowsToPointer(ctx, *rows);
    if (!read) {
      log.Error("scanApiInterfaceRowsToPointer to batch get apiInterface by id failed, err:" + read.error().Text());
      return Fail(read.error());
    }
    for (auto& a : *read) out.push_back(std::move(a));
    log.Debug("execute sql to batch get apiInterface by id succeed");
    return out;
  }

  Result<std::vector<ApiInterface>> ListApiInterfaceByFilter(const Context& ctx,
                                                             const entity::ApiInterfaceFilter* filter,
                                                             const entity::Paging* paging) override {
    framework::logger::OperationLog log(ctx, "ListApiInterfaceByFilter", FilterFields(filter));
    auto part = apiFilter2sql(filter, paging);
    std::string sql = std::string(kSelectApiInterface) + " " + part.text;
    if (log.DebugOn()) log.Debug("execute sql to query ApiInterface, sql:" + sql);
    auto rows = ext_->QueryContext(ctx, sql, part.args);
    if (!rows) {
      if (db::IsNotExistsRowError(rows.error())) {
        log.Error("query ApiInterface by filter but not exist, sql:" + sql);
        return std::vector<ApiInterface>{};
      }
      log.Error(fmt::format("execute sql to query ApiInterface by filter failed , exeSql:{} args:{} err:{}", sql,
                            ArgsText(part.args), rows.error().Text()));
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, ":query ApiInterface by filter failed: ",
                               rows.error()));
    }
    auto read = scanApiInterfaceRowsToPointer(ctx, *rows);
    if (!read) return Fail(Error::Wrap("QueryApiInterfaceByFilter scanRowsToPointer failed", read.error()));
    log.Debug("execute sql to query ApiInterface by filter succeed");
    return read;
  }

  Result<int64_t> CountApiInterfaceByFilter(const Context& ctx, const entity::ApiInterfaceFilter* filter) override {
    framework::logger::OperationLog log(ctx, "CountApiInterfaceByFilter", FilterFields(filter));
    auto part = apiFilter2sql(filter, nullptr);
    std::string sql = "SELECT COUNT(1) FROM api_interface " + part.text;
    if (log.DebugOn()) log.Debug("execute sql to count apiInterface by filter, sql:" + sql);
    std::optional<int64_t> n;
    auto st = ext_->QueryRowxContext(ctx, sql, part.args).Scan({&n});
    if (!st) {
      if (db::IsNotExistsRowError(st.error())) return int64_t{0};
      log.Error(fmt::format("execute sql to count apiInterface by filter failed, exesql:{} err:{}", sql,
                            st.error().Text()));
      return Fail(Error::WithCauses("count apiInterface by filter failed, err:" + st.error().Text() + " ",
                                    {st.error()}));
    }
    return n.value_or(0);
  }

  Result<std::vector<ApiInterface>> ListApiInterfaceByApplicationId(const Context& ctx,
                                                                    const std::string& application_id,
                                                                    const entity::Paging& paging) override {
    framework::logger::OperationLog log(ctx, "ListApiInterfaceByApplicationId", {lg::String("applicationId", application_id)});
    std::string sql = std::string(kSelectApiInterface) +
                      " WHERE id IN (SELECT api_interface_id FROM api_interface_application_relation WHERE "
                      "application_id=?)";
    db::Args args{application_id};
    if (paging.Limit != 0) {
      sql += kPagingOrder;
      args.emplace_back(paging.Offset);
      args.emplace_back(paging.Limit);
    }
    auto rows = ext_->QueryContext(ctx, sql, args);
    if (!rows) {
      if (db::IsNotExistsRowError(rows.error())) {
        log.Debug("query ApiInterface by filter but not exist");
        return std::vector<ApiInterface>{};
      }
      log.Error("execute sql to query ApiInterface by filter failed, err:" + rows.error().Text());
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, ":query ApiInterface by filter failed: ",
                               rows.error()));
    }
    auto read = scanApiInterfaceRowsToPointer(ctx, *rows);
    if (!read) return Fail(Error::Wrap("ListApiInterfaceByApplicationId scanRowsToPointer failed", read.error()));
    log.Debug("execute sql to query ApiInterface by applicationId succeed");
    return read;
  }

  Result<int64_t> CountApiInterfaceByApplicationId(const Context& ctx, const std::string& application_id) override {
    framework::logger::OperationLog log(ctx, "CountApiInterfaceByApplicationId", {lg::String("applicationId", application_id)});
    int64_t n = 0;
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
    std::vector<std::string_view> sets;
    db::Args args;
    auto patch = [&](const std::optional<std::string>& given, std::string& field, std::string_view assignment) {
      if (!given || *given == field) return;
      sets.push_back(assignment);
      args.emplace_back(*given);
      field = *given;
    };
    patch(dto.Name, current.Name, "name = ?");
    patch(dto.ApiPath, current.ApiPath, "api_path = ?");
    patch(dto.ApiMethod, current.ApiMethod, "api_method = ?");
    patch(dto.Comment, current.Comment, "`comment` = ?");
    patch(dto.GroupId, current.GroupId, "group_id = ?");
    if (dto.Editable && *dto.Editable != current.Editable) {
      sets.push_back("editable = ?");
      args.emplace_back(*dto.Editable);
      current.Editable = *dto.Editable;
    }
    if (sets.empty()) {
      log.Debug("execute sql to update apiInterface succeed no change");
      return {};
    }
    std::string sql = "UPDATE api_interface  SET " + Join(sets, " , ") + " WHERE id = ? ";
    args.emplace_back(dto.Id);
    auto fence = FenceKeys(ctx, log, kApiInterfaceKeyPrefix, {dto.Id});
    if (!fence) return Fail(fence.error());
    if (log.DebugOn()) log.Debug(fmt::format("execute sql to update apiInterface, sql:{}, args:{}", sql, ArgsText(args)));
    auto res = ext_->ExecContext(ctx, sql, std::move(args));
    if (!res) {
      log.Error("update apiInterface failed, err:" + res.error().Text());
      if (IsDuplicateInterface(res.error())) return Fail(CodeAndCause(entity::ApiInterfaceAlreadyExist, ": ", res.error()));
      return Fail(Error::Wrap("update apiInterface " + framework::utils::Quote(dto.Id) + " failed",
                              entity::ServerInternalDatabaseOperatorFailed.Err()));
    }
    if (auto st = db::VerifySqlExecuteResultAffected(*res); !st) {
      log.Error("update apiInterface succeed but no rows affected, err:" + st.error().Text());
      return {};
    }
    log.Debug("execute sql to update apiInterface succeed");
    return {};
  }

  Status UpdateApiInterfaceByGroupId(const Context& ctx, const std::string& group_id,
                                     const std::vector<std::string>& ids) override {
    framework::logger::OperationLog log(ctx, "UpdateApiInterfaceByGroupId");
    if (ids.empty()) return Fail(entity::BadRequestParameter);
    // A cached interface carries its group: a move must not leave the former one readable.
    auto fence = FenceKeys(ctx, log, kApiInterfaceKeyPrefix, ids);
    if (!fence) return Fail(fence.error());
    auto in = db::BuildInArrayCondition(ids);
    std::string sql = "UPDATE api_interface SET group_id = ? WHERE editable = 1 AND  id IN " + in.text;
    db::Args args{group_id};
    for (auto& v : in.values) args.push_back(std::move(v));
    auto res = ext_->ExecContext(ctx, sql, args);
    if (!res) {
      log.Error(fmt::format("execute sql to update ApiInterface groupid failed, exesql:{},sqlUpdateArgs:{},err:{}", sql,
                            ArgsText(args), res.error().Text()));
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, " update ApiInterface groupid failed ",
                               res.error()));
    }
    if (auto st = db::VerifySqlExecuteResultAffected(*res); !st) {
      log.Error("execute sql to update ApiInterface groupid succeed but no rows affected, err:" + st.error().Text());
      return {};
    }
    log.Debug("execute sql to update ApiInterface groupid succeed");
    return {};
  }

  Status DeleteApiInterface(const Context& ctx, const std::vector<std::string>& ids) override {
    framework::logger::OperationLog log(ctx, "DeleteApiInterface");
    if (ids.empty()) return Fail(entity::BadRequestParameter);
    auto fence = FenceKeys(ctx, log, kApiInterfaceKeyPrefix, ids);
    if (!fence) return Fail(fence.error());
    auto in = db::BuildInArrayCondition(ids);
    std::string sql = "DELETE FROM api_interface WHERE editable = 1 AND id IN " + in.text;
    if (log.DebugOn())
      log.Debug(fmt::format("execute sql Delete ApiInterface by ids ,sqlArgs:{}, exesql:{}", ArgsText(in.values), sql));
    auto res = ext_->ExecContext(ctx, sql, in.values);
    if (!res) {
      log.Error(fmt::format("execute sql to delete ApiInterface failed, sqlArgs:{}, exesql:{} err:{}",
                            ArgsText(in.values), sql, res.error().Text()));
      return Fail(
          CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, " delete ApiInterface failed ", res.error()));
    }
    if (auto st = db::VerifySqlExecuteResultAffected(*res); !st) {
      log.Error("execute sql to delete ApiInterface succeed but no rows affected, err:" + st.error().Text());
      return {};
    }
    log.Debug("execute sql delete ApiInterface by id succeed");
    return {};
  }

  std::shared_ptr<repository::ApiInterfaceRepository> UseTransaction(
      std::shared_ptr<db::ExtContext> ext) const override {
    return std::make_shared<ApiInterfaceRepo>(std::move(ext), cache_);
  }

  Status CreateApiInterfaceGroup(const Context& ctx, const ApiInterfaceGroup* group) override {
    if (group == nullptr) return Fail("incorrect ApiInterface: Nil");
    framework::logger::OperationLog log(ctx, "CreateApiInterfaceGroup", {rec::LogAttr("data", *group)});
    log.Debug("execute sql to create api_interface_group ...");
    auto fence = FenceKeys(ctx, log, kApiInterfaceGroupKeyPrefix, {group->Id});
    if (!fence) return Fail(fence.error());
    auto res = ext_->ExecContext(ctx,
                                 "INSERT INTO api_interface_group (id, name, `comment`, create_by_user_id,"
                                 "create_by_user_name,editable) VALUES (?, ?, ?, ?, ?, ?)",
                                 {group->Id, group->Name, group->Comment, group->CreateByUserId,
                                  group->CreateByUserName, group->Editable});
    if (!res) {
      log.Error("execute sql to create api_interface_group failed, err:" + res.error().Text());
      return Fail(
          Error::Wrap("create api_interface_group " + framework::utils::Quote(group->Id) + " failed", res.error()));
    }
    if (auto st = db::VerifySqlExecuteResultAffected(*res); !st) {
      log.Error("execute sql to create api_interface_group failed: no affected rows, err:" + st.error().Text());
      return Fail(Error::Wrap("create api_interface_group data id " + framework::utils::Quote(group->Id) + " failed",
                              st.error()));
    }
    log.Debug("execute sql to create api_interface_group succeed");
    return {};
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
    auto ticket = TakeTicket(ctx, key);
    auto group = scanApiInterfaceGroupRowToPointer(
        ctx, ext_->QueryRowxContext(ctx, std::string(kSelectApiInterfaceGroup) + " WHERE id=?", {id}));
    if (!group) {
      log.Error("execute sql to get apiInterfaceGroup by id failed, err:" + group.error().Text());
      return Fail(group.error());
    }
    log.Debug("get apiInterfaceGroup from db success, set cache...");
    updateCache(ctx, key, ticket, CachedApiInterfaceGroup::Text(*group), kCacheValidity);
    return group;
  }

  Result<ApiInterfaceGroup> GetApiInterfaceGroupByName(const Context& ctx, const std::string& name) override {
    framework::logger::OperationLog log(ctx, "GetApiInterfaceGroupByName", {lg::String("name", name)});
    auto group = scanApiInterfaceGroupRowToPointer(
        ctx, ext_->QueryRowxContext(ctx, std::string(kSelectApiInterfaceGroup) + " WHERE name=?", {name}));
    if (!group) {
      log.Error("execute sql to get apiInterfaceGroup by name failed, err:" + group.error().Text());
      return Fail(group.error());
    }
    return group;
  }

  Result<std::vector<ApiInterfaceGroup>> ListApiInterfaceGroupByFilter(const Context& ctx,
                                                                       const entity::ApiInterfaceGroupFilter* filter,
                                                                       const entity::Paging* paging) override {
    framework::logger::OperationLog log(ctx, "ListApiInterfaceGroupByFilter", GroupFilterFields(filter));
    auto part = apiGroupFilter2sql(filter, paging);
    std::string sql = std::string(kSelectApiInterfaceGroup) + part.text;
    if (log.DebugOn()) log.Debug("execute sql to query ApiInterfaceGroup, sql:" + sql);
    auto rows = ext_->QueryContext(ctx, sql, part.args);
    if (!rows) {
      if (db::IsNotExistsRowError(rows.error())) {
        log.Error("query ApiInterfaceGroup by filter but not exist, sql:" + sql);
        return std::vector<ApiInterfaceGroup>{};
      }
      log.Error(fmt::format("execute sql to query ApiInterfaceGroup by filter failed, sql:{}, err:{}", sql,
                            rows.error().Text()));
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed,
                               ":query ApiInterfaceGroup by filter failed: ", rows.error()));
    }
    auto read = scanApiInterfaceGroupRowsToPointer(ctx, *rows);
    if (!read) return Fail(Error::Wrap("QueryApiInterfaceGroupByFilter scanRowsToPointer failed", read.error()));
    log.Debug("execute sql to query ApiInterfaceGroup by filter succeed");
    return read;
  }

  Result<int64_t> CountApiInterfaceGroupByFilter(const Context& ctx,
                                                 const entity::ApiInterfaceGroupFilter* filter) override {
    framework::logger::OperationLog log(ctx, "CountApiInterfaceGroupByFilter", GroupFilterFields(filter));
    auto part = apiGroupFilter2sql(filter, nullptr);
    std::string sql = "SELECT COUNT(1) FROM api_interface_group " + part.text;
    if (log.DebugOn()) log.Debug("execute sql to count apiInterface group by filter, sql:" + sql);
    std::optional<int64_t> n;
    auto st = ext_->QueryRowxContext(ctx, sql, part.args).Scan({&n});
    if (!st) {
      if (db::IsNotExistsRowError(st.error())) return int64_t{0};
      log.Error(fmt::format("execute sql to count apiInterface group by filter failed, sql:{}, err:{}", sql,
                            st.error().Text()));
      return Fail(Error::Wrap("count apiInterface group by filter failed", st.error()));
    }
    return n.value_or(0);
  }

  Status UpdateApiInterfaceGroup(const Context& ctx, ApiInterfaceGroup& current,
                                 const entity::UpdateApiInterfaceGroupDTO& dto) override {
    framework::logger::OperationLog log(ctx, "UpdateApiInterfaceGroup", {rec::LogAttr("apiInterfaceGroup", current), rec::LogAttr("dto", dto)});
    std::vector<std::string_view> sets;
    db::Args args;
    auto patch = [&](const std::optional<std::string>& given, std::string& field, std::string_view assignment) {
      if (!given || *given == field) return;
      sets.push_back(assignment);
      args.emplace_back(*given);
      field = *given;
    };
    patch(dto.Name, current.Name, "name = ?");
    patch(dto.Comment, current.Comment, "`comment` = ?");
    if (dto.Editable && *dto.Editable != current.Editable) {
      sets.push_back("editable = ?");
      args.emplace_back(*dto.Editable);
      current.Editable = *dto.Editable;
    }
    if (sets.empty()) {
      log.Debug("execute sql to update apiInterfaceGroup succeed no change");
      return {};
    }
    std::string sql = "UPDATE api_interface_group  SET " + Join(sets, " , ") + " WHERE editable = 1 AND id = ? ";
    args.emplace_back(dto.Id);
    auto fence = FenceKeys(ctx, log, kApiInterfaceGroupKeyPrefix, {dto.Id});
    if (!fence) return Fail(fence.error());
    if (log.DebugOn())
      log.Debug(fmt::format("execute sql to update apiInterfaceGroup, sql:{}, args:{}", sql, ArgsText(args)));
    auto res = ext_->ExecContext(ctx, sql, std::move(args));
    if (!res) {
      log.Error("update apiInterfaceGroup failed, err:" + res.error().Text());
      return Fail(Error::Wrap("update apiInterfaceGroup " + framework::utils::Quote(dto.Id) + " failed",
                              entity::ServerInternalDatabaseOperatorFailed.Err()));
    }
    if (auto st = db::VerifySqlExecuteResultAffected(*res); !st) {
      log.Error("update apiInterfaceGroup succeed but no rows affected, err:" + st.error().Text());
      return {};
    }
    log.Debug("execute sql to update apiInterfaceGroup succeed");
    return {};
  }

  Status DeleteApiInterfaceGroup(const Context& ctx, const std::vector<std::string>& ids) override {
    framework::logger::OperationLog log(ctx, "DeleteApiInterfaceGroup");
    if (ids.empty()) return Fail(entity::BadRequestParameter);
    auto fence = FenceKeys(ctx, log, kApiInterfaceGroupKeyPrefix, ids);
    if (!fence) return Fail(fence.error());
    auto in = db::BuildInArrayCondition(ids);
    std::string sql = "DELETE FROM api_interface_group WHERE editable = 1 AND id IN " + in.text;
    if (log.DebugOn())
      log.Debug(fmt::format("execute sql Delete ApiInterfaceGroup by ids, sqlArgs:{}, exesql:{}", ArgsText(in.values),
                            sql));
    auto res = ext_->ExecContext(ctx, sql, in.values);
    if (!res) {
      log.Error(fmt::format("execute sql to delete ApiInterfaceGroup failed, sqlArgs:{}, exesql:{} err:{}",
                            ArgsText(in.values), sql, res.error().Text()));
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, " delete ApiInterfaceGroup failed ",
                               res.error()));
    }
    if (auto st = db::VerifySqlExecuteResultAffected(*res); !st) {
      log.Error("execute sql to delete ApiInterfaceGroup succeed but no rows affected, err:" + st.error().Text());
      return {};
    }
    log.Debug("execute sql delete ApiInterfaceGroup by id succeed");
    return {};
  }

  Result<std::vector<ApiInterfaceGroup>> BatchGetApiInterfaceGroup(const Context& ctx,
                                                                   const std::vector<std::string>& ids) override {
    framework::logger::OperationLog log(ctx, "BatchGetApiInterfaceGroup");
    if (ids.empty()) {
      log.Debug("BatchGetApiInterfaceGroup given ids is null");
      return Fail(entity::BadRequestParameter);
    }
    std::vector<ApiInterfaceGroup> out;
    std::vector<std::string> misses;
    auto cached = ReadCache(ctx, kApiInterfaceGroupKeyPrefix, ids);
    for (size_t i = 0; i < ids.size(); ++i) {
      Result<ApiInterfaceGroup> hit = Fail(entity::ServerInternalError);
      if (cached) hit = decodeCachedApiInterfaceGroup(ctx, ids[i], (*cached)[i]);
      if (hit) {
        out.push_back(std::move(*hit));
      } else if (!hit.error().Is(entity::ApiInterfaceGroupNotExist)) {
        misses.push_back(ids[i]);
      }
    }
    if (misses.empty()) return out;
    auto in = db::BuildInArrayCondition(misses);
    std::string sql = std::string(kSelectApiInterfaceGroup) + "  " + " WHERE " + "id IN " + in.text + " ";
    auto rows = ext_->QueryContext(ctx, sql, std::move(in.values));
    if (!rows) {
      log.Error(fmt::format("execute sql to batch get apiInterfaceGroup by id failed, sql:{} ,err:{}", sql,
                            rows.error().Text()));
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, ": ", rows.error()));
    }
    auto read = scanApiInterfaceGroupRowsToPointer(ctx, *rows);
    if (!read) {
      log.Error("scanApiInterfaceGroupRowsToPointer to batch get apiInterface by id failed, err:" +
                read.error().Text());
      return Fail(read.error());
    }
    for (auto& g : *read) out.push_back(std::move(g));
    return out;
  }

 private:
  static std::vector<lg::Attr> FilterFields(const entity::ApiInterfaceFilter* filter) {
    if (filter == nullptr) return {lg::Raw("filter", "null")};
    return {rec::LogAttr("filter", *filter)};
  }

  static std::vector<lg::Attr> GroupFilterFields(const entity::ApiInterfaceGroupFilter* filter) {
    if (filter == nullptr) return {lg::Raw("filter", "null")};
    return {rec::LogAttr("filter", *filter)};
  }

  static Result<ApiInterfaceGroup> scanApiInterfaceGroupRowToPointer(const Context& ctx, db::Row row) {
    framework::logger::OperationLog log(ctx, "scanApiInterfaceGroupRowToPointer");
    auto rec = db::ScanRowToPointer<ApiInterfaceGroupEntry>(
        &row, [] { return std::make_unique<ApiInterfaceGroupEntry>(); },
        [](ApiInterfaceGroupEntry& e) { return e.scannerApiInterfaceGroup(); });
    if (!rec) {
      log.Error("scan query apiInterface row failed, err:" + rec.error().Text());
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, ":scan query apiInterface row failed: ",
                               rec.error()));
    }
    if (!*rec) return Fail(entity::ApiInterfaceGroupNotExist);
    log.Debug("scan row apiInterface succeed");
    return std::move(**rec).toApiInterfaceGroup();
  }

  static Result<ApiInterface> scanApiInterfaceRowToPointer(const Context& ctx, db::Row row) {
    framework::logger::OperationLog log(ctx, "scanApiInterfaceRowToPointer");
    auto rec = db::ScanRowToPointer<ApiInterfaceEntry>(
        &row, [] { return std::make_unique<ApiInterfaceEntry>(); },
        [](ApiInterfaceEntry& e) { return e.scannerApiInterface(); });
    if (!rec) {
      log.Error("scan query apiInterface row failed, err:" + rec.error().Text());
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, ":scan query apiInterface row failed: ",
                               rec.error()));
    }
    if (!*rec) return Fail(entity::ApiInterfaceNotExist);
    log.Debug("scan row apiInterface succeed");
    return std::move(**rec).toApiInterfaceEntry();
  }

  static Result<std::vector<ApiInterface>> scanApiInterfaceRowsToPointer(const Context& ctx, db::Rows& rows) {
    auto read = db::ScanRowsToStruct<ApiInterfaceEntry>(&rows,
                                                        [](ApiInterfaceEntry& e) { return e.scannerApiInterface(); });
    if (!read) {
      framework::logger::OperationLog(ctx, "scanApiInterfaceRowsToPointer").Error("query apiInterfaces failed, err:" + read.error.Text());
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, ": ", read.error));
    }
    std::vector<ApiInterface> out;
    out.reserve(read.records.size());
    for (auto& r : read.records) out.push_back(std::move(r).toApiInterfaceEntry());
    return out;
  }

  static Result<std::vector<ApiInterfaceGroup>> scanApiInterfaceGroupRowsToPointer(const Context& ctx,
                                                                                   db::Rows& rows) {
    auto read = db::ScanRowsToStruct<ApiInterfaceGroupEntry>(
        &rows, [](ApiInterfaceGroupEntry& e) { return e.scannerApiInterfaceGroup(); });
    if (!read) {
      framework::logger::OperationLog(ctx, "scanApiInterfaceGroupRowsToPointer").Error("query apiInterfaceGroups failed, err:" + read.error.Text());
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, ": ", read.error));
    }
    std::vector<ApiInterfaceGroup> out;
    out.reserve(read.records.size());
    for (auto& r : read.records) out.push_back(std::move(r).toApiInterfaceGroup());
    return out;
  }

  // The cached values of the ids' keys, one element per id; a cache that cannot be read fails.
  Result<std::vector<ca::OptionalValue>> ReadCache(const Context& ctx, std::string_view prefix,
                                                   const std::vector<std::string>& ids) const {
    if (!cache_) return Fail("cache is nil");
    std::vector<std::string> keys;
    keys.reserve(ids.size());
    for (const auto& id : ids) keys.push_back(std::string(prefix) + id);
    auto got = cache_->MultiGet(ctx, keys);
    if (got && got->size() != keys.size()) return Fail("cache answered another number of keys");
    return got;
  }

  // What the cache holds for an interface: the entity, 300084 for the missing-id marker, and
  // 300000 for anything else (a miss to its callers). Undecodable text is cleared.
  Result<ApiInterface> decodeCachedApiInterface(const Context& ctx, const std::string& id,
                                                const ca::OptionalValue& cached) const {
    framework::logger::OperationLog log(ctx, "getApiInterfaceByidFromCache");
    if (!cached.Exists || !cached.Value.is_string()) {
      log.Debug("get from cache failed...");
      return Fail(entity::ServerInternalError);
    }
    std::string_view text(cached.Value.get_string());
    if (text == kCacheMissDefaultValue) {
      log.Debug("get apiInterface from cache is CacheMissDefaultValue, return not exist directly...");
      return Fail(entity::ApiInterfaceNotExist);
    }
    std::string why;
    if (auto tree = rec::ParseJson(text); tree) {
      if (auto api = rec::Bind<ApiInterface>(*tree); api) return std::move(*api);
      else why = api.error().Text();
    } else {
      why = tree.error().Text();
    }
    std::string key = std::string(kApiInterfaceKeyPrefix) + id;
    log.Error("unmarshal apiInterface from cache failed, the key is cleared, key:" + key + ", err:" + why);
    (void)cache_->Clear(ctx, key);
    return Fail(entity::ServerInternalError);
  }

  Result<ApiInterfaceGroup> decodeCachedApiInterfaceGroup(const Context& ctx, const std::string& id,
                                                          const ca::OptionalValue& cached) const {
    framework::logger::OperationLog log(ctx, "getApiInterfaceGroupByidFromCache");
    std::string key = std::string(kApiInterfaceGroupKeyPrefix) + id;
    if (log.DebugOn()) log.Debug("get getApiInterfaceGroup from cache..., cacheKey:" + key);
    if (!cached.Exists || !cached.Value.is_string()) {
      log.Debug("get from cache failed...");
      return Fail(entity::ServerInternalError);
    }
    std::string_view text(cached.Value.get_string());
    if (text == kCacheMissDefaultValue) {
      log.Debug("get apiInterfaceGroup from cache is CacheMissDefaultValue, return not exist directly...");
      return Fail(entity::ApiInterfaceGroupNotExist);
    }
    std::string why;
    if (auto tree = rec::ParseJson(text); tree) {
      if (auto c = rec::Bind<CachedApiInterfaceGroup>(*tree); c) {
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
        if (log.DebugOn()) log.Debug("get from cache success, apiInterfaceGroup:" + std::string(text));
        return g;
      } else {
        why = c.error().Text();
      }
    } else {
      why = tree.error().Text();
    }
    log.Error("unmarshal apiInterfaceGroup from cache failed, the key is cleared, key:" + key + ", err:" + why);
    (void)cache_->Clear(ctx, key);
    return Fail(entity::ServerInternalError);
  }

  // A failed write is ignored: the next read goes to the database. A write of the row since the
  // ticket was taken keeps the entry out.
  void updateCache(const Context& ctx, const std::string& key, const ca::FillTicket& ticket, std::string text,
                   std::chrono::nanoseconds validity) const {
    framework::logger::OperationLog log(ctx, "updateCache");
    if (log.DebugOn()) log.Debug(fmt::format("update cache... ,key:{}, value:{}", key, text));
    if (!cache_) return;
    (void)cache_->Fill(ctx, key, ticket, boost::json::value(boost::json::string(text)),
                       {ca::WithCacheValidity(validity)});
  }

  ca::FillTicket TakeTicket(const Context& ctx, const std::string& key) const {
    if (!cache_) return {};
    return cache_->Ticket(ctx, key);
  }

  // The keys are fenced before a write changes their rows and released once the change is final
  // (after the commit when the repository is bound to a transaction). When they cannot be fenced
  // the write does not go on: the cached rows would outlive it.
  Result<ca::WriteFence> FenceKeys(const Context& ctx, const framework::logger::OperationLog& log,
                                   std::string_view prefix, const std::vector<std::string>& ids) const {
    std::vector<std::string> keys;
    for (const auto& id : ids)
      if (!id.empty()) keys.push_back(std::string(prefix) + id);
    auto fence = ca::WriteFence::Take(ctx, cache_, ext_, std::move(keys));
    if (!fence) {
      log.Error("invalidate cache before the write failed, err:" + fence.error().Text());
      return Fail(CodeAndCause(entity::ServerInternalError, ": invalidate cache before the write failed: ",
                               fence.error()));
    }
    return fence;
  }

  // One group from the cache: 300088 for the missing-id marker, 300000 for a miss or a value that
  // cannot be read (an undecodable one is cleared).
  Result<ApiInterfaceGroup> getApiInterfaceGroupByidFromCache(const Context& ctx, const std::string& id) const {
    if (!cache_) return Fail(entity::ServerInternalError);
    auto got = cache_->Get(ctx, std::string(kApiInterfaceGroupKeyPrefix) + id);
    ca::OptionalValue cached;
    if (got) {
      cached.Exists = true;
      cached.Value = std::move(*got);
    }
    return decodeCachedApiInterfaceGroup(ctx, id, cached);
  }

  void ReSetApiInterfaceGroupCache(const Context& ctx, const std::string& id) const {
    if (id.empty() || !cache_) return;
    std::string key = std::string(kApiInterfaceGroupKeyPrefix) + id;
    auto st = cache_->Clear(ctx, key);
    framework::logger::OperationLog log(ctx, "ReSetApiInterfaceGroupCache");
    if (log.DebugOn()) log.Debug("clear cache..., key:" + key + ", err:" + (st ? std::string() : st.error().Text()));
  }

  void ReSetApiInterfaceCache(const Context& ctx, const std::string& id) const {
    if (id.empty() || !cache_) return;
    std::string key = std::string(kApiInterfaceKeyPrefix) + id;
    auto st = cache_->Clear(ctx, key);
    framework::logger::OperationLog log(ctx, "ReSetApiInterfaceCache");
    if (log.DebugOn()) log.Debug("clear cache..., key:" + key + ", err:" + (st ? std::string() : st.error().Text()));
  }

  std::shared_ptr<db::ExtContext> ext_;
  std::shared_ptr<ca::Cache> cache_;
};

}  // namespace

std::shared_ptr<repository::ApiInterfaceRepository> NewApiInterfaceRepo(std::shared_ptr<db::ExtContext> ext,
                                                                        std::shared_ptr<ca::Cache> cache) {
  return std::make_shared<ApiInterfaceRepo>(std::move(ext), std::move(cache));
}

}  // namespace velk::infra
