/*
 * Adds and removes entries of table software_app_index behind the interface that NewSoftwareRepo
 * returns. A create or delete call logs its method name, checks its argument and then runs one
 * statement on the shared ExtContext. The single and the batch delete differ in their WHERE clause
 * and meet in one private helper. An insert that changed no row is an error to the caller, while a
 * delete that changed none counts as success.
 */
#include "pkg/infra/software/software_repo.h"

#include "framework/database/ext_context.h"
#include "framework/database/scan.h"
#include "framework/logger/logger.h"
#include "framework/utils/text.h"
#include "pkg/entity/error_code.h"

namespace velk::infra {
namespace {

namespace lg = framework::logger;
namespace db = framework::database;

// The operations the software features will need; no table stands behind them yet.
Error NotImplemented() { return Error::New("implement me"); }

// Sits in the unnamed namespace, so other code reaches it only through the interface. No method
// changes a member, so no call depends on an earlier one.
class SoftwareRepo final : public repository::SoftwareManagementRepository {
 public:
  // `ext` must not be null: the create and delete methods dereference it without a test.
  SoftwareRepo(std::shared_ptr<db::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache)
      : ext_(std::move(ext)), cache_(std::move(cache)) {}

  // Inserts without looking for an existing entry first. Whether a second row of the same name is
  // accepted is up to the table's keys, and a refusal comes back through the first error branch.
  Status CreateSoftwareIndex(const Context& ctx, const entity::SoftwareIndex* index) override {
    Debug(ctx, "CreateSoftwareIndex");
    // Comes before anything else because the statement and both error texts read index->AppName.
    if (index == nullptr) return Fail("incorrect softwareIndex: Nil");
    auto res = ext_->ExecContext(ctx, "INSERT INTO software_app_index(app_name, app_version) VALUES (?, ?)",
                                 {index->AppName, index->AppVersion});
    if (!res) {
      auto err = Error::Wrap("create softwareIndex name:" + framework::utils::Quote(index->AppName) + " failed",
                             res.error());
      Failed(ctx, "CreateSoftwareIndex", err);
      return Fail(err);
    }
    // Here the statement ran but the affected-row check did not pass. Unlike Delete, this returns
    // the error, so success means the check confirmed the insert.
    if (auto st = db::VerifySqlExecuteResultAffected(*res); !st) {
      auto err = Error::Wrap("create softwareIndex name: " + framework::utils::Quote(index->AppName) + " failed",
                             st.error());
      Failed(ctx, "CreateSoftwareIndex", err);
      return Fail(err);
    }
    return {};
  }

  // Matches on app_name alone, so one call removes the rows of that name whatever their
  // app_version.
  Status DeleteSoftwareIndex(const Context& ctx, const std::string& app_name) override {
    Debug(ctx, "DeleteSoftwareIndex");
    // An empty name is answered as a bad request instead of matching rows whose name is empty.
    if (app_name.empty()) return Fail(entity::BadRequestParameter);
    return Delete(ctx, "DeleteSoftwareIndex", "DELETE FROM software_app_index WHERE app_name = ?", {app_name});
  }

  Status BatchDeleteSoftwareIndex(const Context& ctx, const std::vector<std::string>& app_names) override {
    Debug(ctx, "BatchDeleteSoftwareIndex");
    // MySQL's IN needs at least one operand, so an empty list is turned away before the clause is
    // built.
    if (app_names.empty()) return Fail(entity::BadRequestParameter);
    auto in = db::BuildInArrayCondition(app_names);
    return Delete(ctx, "BatchDeleteSoftwareIndex", "DELETE FROM software_app_index WHERE app_name IN " + in.text,
                  std::move(in.values));
  }

  Status BatchCreateSoftwareIndex(const Context&, const std::vector<entity::SoftwareIndex>&) override {
    return Fail(NotImplemented());
  }
  Status UpdateSoftwareIndex(const Context&, const entity::SoftwareIndex&) override { return Fail(NotImplemented()); }
  Status BatchUpdateSoftwareIndex(const Context&, const std::vector<entity::SoftwareIndex>&) override {
    return Fail(NotImplemented());
  }
  Result<std::vector<entity::SoftwareIndex>> QueryAllSoftwareIndex(const Context&) override {
    return Fail(NotImplemented());
  }
  Result<std::string> GetAppPackageNameAppName(const Context&, const std::string&) override {
    return Fail(NotImplemented());
  }
  Status CreateTerminalSoftwareRecord(const Context&, const entity::CreateTerminalSoftwareRecordDTO&) override {
    return Fail(NotImplemented());
  }
  Status BatchCreateTerminalSoftwareRecord(const Context&,
                                           const std::vector<entity::CreateTerminalSoftwareRecordDTO>&) override {
    return Fail(NotImplemented());
  }
  Status DeleteTerminalSoftwareRecordByIndex(const Context&, const entity::SoftwareIndex&) override {
    return Fail(NotImplemented());
  }
  Status BatchDeleteTerminalSoftwareRecordByIndex(const Context&, const std::vector<entity::SoftwareIndex>&) override {
    return Fail(NotImplemented());
  }
  Status UpdateTerminalSoftwareRecord(const Context&, const entity::UpdateTerminalSoftwareRecordDTO&) override {
    return Fail(NotImplemented());
  }
  Status BatchUpdateTerminalSoftwareRecord(const Context&,
                                           const std::vector<entity::UpdateTerminalSoftwareRecordDTO>&) override {
    return Fail(NotImplemented());
  }
  Result<std::pair<std::vector<entity::TerminalSoftwareRecord>, int64_t>> ListTerminalSoftwareRecordByFilter(
      const Context&, const entity::TerminalSoftwareRecordFitler&, const entity::Paging&) override {
    return Fail(NotImplemented());
  }
  Result<std::pair<std::vector<entity::SoftwareStatisticInfo>, int64_t>> ListSoftwareStatisticInfoByFilter(
      const Context&, const entity::SoftwareStatisticInfoFilter&, const entity::Paging&) override {
    return Fail(NotImplemented());
  }

 private:
  static void Debug(const Context& ctx, const char* method) {
    lg::Default().Log(ctx, lg::Level::Debug, method, {lg::String("method", method)});
  }
  static void Failed(const Context& ctx, const char* method, const Error& err) {
    lg::Default().Log(ctx, lg::Level::Error, std::string(method) + " failed",
                      {lg::String("method", method), lg::Err(err), lg::Caller()});
  }

  // Deleting a name that has no entry is not an error; it is logged.
  Status Delete(const Context& ctx, const char* method, const std::string& sql, db::Args args) {
    auto res = ext_->ExecContext(ctx, sql, args);
    if (!res) {
      // Logs how many values were bound, not the values themselves; a single delete logs 1.
      lg::Default().Log(ctx, lg::Level::Error, "delete softwareIndex failed",
                        {lg::String("method", method), lg::String("sql", sql), lg::Int("args", int64_t(args.size())),
                         lg::Err(res.error()), lg::Caller()});
      // Keeps both the service's database code and the original error as causes, and joins their
      // texts in the message with the service code first.
      return Fail(Error::WithCauses(entity::ServerInternalDatabaseOperatorFailed.Err().Text() +
                                        " delete softwareIndex failed " + res.error().Text(),
                                    {entity::ServerInternalDatabaseOperatorFailed.Err(), res.error()}));
    }
    // Whatever the check objects to, the method still returns success, so repeating a delete does
    // not fail for the caller. The log line is the only trace of it.
    if (!db::VerifySqlExecuteResultAffected(*res)) {
      lg::Default().Log(ctx, lg::Level::Error, "delete softwareIndex affected no row",
                        {lg::String("method", method), lg::String("sql", sql), lg::Caller()});
    }
    return {};
  }

  std::shared_ptr<db::ExtContext> ext_;
  std::shared_ptr<framework::cache::Cache> cache_;
};

}  // namespace

// The repository shares ownership of both objects, so they live at least as long as it does.
std::shared_ptr<repository::SoftwareManagementRepository> NewSoftwareRepo(
    std::shared_ptr<framework::database::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache) {
  return std::make_shared<SoftwareRepo>(std::move(ext), std::move(cache));
}

}  // namespace velk::infra
