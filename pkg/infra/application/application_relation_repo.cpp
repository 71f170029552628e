#include "pkg/infra/application/application_relation_repo.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/database/ext_context.h"
#include "framework/database/rows.h"
#include "pkg/entity/error_code.h"
#include "pkg/infra/application/op_log.h"

namespace velk::infra {
namespace {

namespace lg = framework::logger;
namespace db = framework::database;

class ApplicationRelationRepo final : public repository::ApplicationRelationRepository {
 public:
  ApplicationRelationRepo(std::shared_ptr<db::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache)
      : ext_(std::move(ext)), cache_(std::move(cache)) {}

  Result<std::vector<std::string>> GetApiInterfaceByApplicationId(const Context& ctx,
                                                                  const std::string& application_id) override {
    OpLog log(ctx, "GetApiInterfaceByApplicationId", {lg::String("applicationId", application_id)});
    return Ids(log, ctx, "GetApiInterfaceByApplicationId", "SELECT api_interface_id FROM api_interface_application_relation WHERE application_id=?",
               application_id, "execute sql to get apiInterface by applicationId failed, err: ");
  }

  Result<std::vector<std::string>> GetApplicationByApiInterfaceId(const Context& ctx,
                                                                  const std::string& api_interface_id) override {
    OpLog log(ctx, "GetApplicationByApiInterfaceId", {lg::String("apiInterfaceId", api_interface_id)});
    return Ids(log, ctx, "GetApplicationByApiInterfaceId", "SELECT application_id FROM api_interface_application_relation WHERE api_interface_id=?",
               api_interface_id,
               "execute sql to get api_interface_application_relation id by api_interface_id failed, err: ");
  }

 private:
  // One text column of every matching row, in the database's order; a value that cannot be read as
  // text (NULL) is logged and skipped.
  Result<std::vector<std::string>> Ids(const OpLog& log, const Context& ctx, std::string_view method, std::string_view sql,
                                       const std::string& key, std::string_view failed_line) {
    if (log.DebugOn()) log.Debug("do " + std::string(method) + "...");
    auto rows = ext_->QueryContext(ctx, sql, {key});
    if (!rows) {
      log.Error(std::string(failed_line) + rows.error().Text());
      return Fail(entity::ServerInternalDatabaseOperatorFailed);
    }
    std::vector<std::string> out;
    while (rows->Next()) {
      std::optional<std::string> id;
      if (auto st = rows->Scan({&id}); !st || !id) {
        log.Error("row.scan api failed, err: " + (st ? std::string("converting NULL to string is unsupported")
                                                     : st.error().Text()));
        continue;
      }
      out.push_back(std::move(*id));
    }
    if (Error e = rows->Err()) {
      log.Error(std::string(failed_line) + e.Text());
      return Fail(entity::ServerInternalDatabaseOperatorFailed);
    }
    if (log.DebugOn()) log.Debug("do " + std::string(method) + " success");
    return out;
  }

  std::shared_ptr<db::ExtContext> ext_;
  std::shared_ptr<framework::cache::Cache> cache_;
};

}  // namespace

std::shared_ptr<repository::ApplicationRelationRepository> NewApplicationRelationRepo(
    std::shared_ptr<db::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache) {
  return std::make_shared<ApplicationRelationRepo>(std::move(ext), std::move(cache));
}

}  // namespace velk::infra
