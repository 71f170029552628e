/*
 * Wraps an object-version repository in debug and error log lines and hands its errors back as
 * they came. A call gets a logger tagged with the public method's name, writes its arguments,
 * checks that a repository was given, calls it and logs the outcome. The single and batch forms of
 * create and update go through one private helper per operation, so both log and fail alike.
 * Loggers are built per call and the repository pointer is set only in the constructor, so calls
 * share no changing state of this class.
 */
#include "pkg/service/config/object_version_management_service.h"

#include "framework/logger/logger.h"
#include "framework/record/log.h"
#include "framework/record/write.h"
#include "pkg/entity/error_code.h"
#include "pkg/repository/config/object_version_repository.h"

namespace velk::service {
namespace {

namespace lg = framework::logger;
namespace rec = framework::record;

class ObjectVersionManagementServiceImpl final : public ObjectVersionManagementService {
 public:
  // A null repository is accepted here; the methods test for it at the moment of use and answer
  // ServerInternalError.
  explicit ObjectVersionManagementServiceImpl(std::shared_ptr<repository::ObjectVersionRepository> repo)
      : repo_(std::move(repo)) {}

  Status BatchCreateVersion(const Context& ctx, const std::vector<entity::ObjectVersion>& versions) override {
    auto log = Method("BatchCreateVersion");
    for (const auto& v : versions) {
      // The batch's own logger is passed down, so the helper's lines carry BatchCreateVersion as
      // their method. An empty list skips the loop and succeeds without the repository being
      // looked at.
      if (auto st = CreateOne(ctx, log, v); !st) return st;
    }
    return {};
  }

  Status BatchDeleteVersionById(const Context& ctx, const std::vector<std::string>& ids) override {
    auto log = Method("BatchDeleteVersionById");
    log.Log(ctx, lg::Level::Debug, "do objectVersionRepository.BatchDeleteVersionById...,ids:" + rec::ToJson(ids));
    // The test follows the debug line, so the attempt is on record even though this return writes
    // no error line.
    if (!repo_) return Fail(entity::ServerInternalError);
    // The whole list goes down in one repository call, unlike the create and update batches, which
    // make one call per element.
    if (auto st = repo_->BatchDeleteVersionById(ctx, ids); !st) return Failed(ctx, log, "BatchDeleteVersionById", st);
    log.Log(ctx, lg::Level::Debug, "invoke objectVersionRepository.BatchDeleteVersionById success");
    return {};
  }

  Result<std::vector<entity::ObjectVersion>> BatchGetVersionById(const Context& ctx,
                                                                 const std::vector<std::string>& ids) override {
    auto log = Method("BatchGetVersionById");
    log.Log(ctx, lg::Level::Debug, "do objectVersionRepository.BatchGetVersionById...,ids:" + rec::ToJson(ids));
    if (!repo_) return Fail(entity::ServerInternalError);
    auto r = repo_->BatchGetVersionById(ctx, ids);
    if (!r) return Failed(ctx, log, "BatchGetVersionById", r);
    log.Log(ctx, lg::Level::Debug, "invoke objectVersionRepository.BatchGetVersionById success");
    // The list is returned as the repository gave it; its size and order are not compared with
    // ids, so callers should match by id.
    return r;
  }

  Status BatchUpdateVersionById(const Context& ctx, const std::vector<entity::UpdateObjectVersionDTO>& dtos) override {
    auto log = Method("BatchUpdateVersionById");
    for (const auto& dto : dtos) {
      if (auto st = UpdateOne(ctx, log, dto); !st) return st;
    }
    return {};
  }

  Status CreateVersion(const Context& ctx, const entity::ObjectVersion& version) override {
    // The temporary logger lives until the full expression ends, so the reference held by
    // CreateOne stays valid for the whole call.
    return CreateOne(ctx, Method("CreateVersion"), version);
  }

  Status DeleteVersionById(const Context& ctx, const std::string& id) override {
    auto log = Method("DeleteVersionById");
    log.Log(ctx, lg::Level::Debug, "do objectVersionRepository.DeleteVersionById...,id:" + id);
    if (!repo_) return Fail(entity::ServerInternalError);
    if (auto st = repo_->DeleteVersionById(ctx, id); !st) return Failed(ctx, log, "DeleteVersionById", st);
    log.Log(ctx, lg::Level::Debug, "invoke objectVersionRepository.DeleteVersionById success");
    return {};
  }

  Result<entity::ObjectVersion> GetVersionById(const Context& ctx, const std::string& id) override {
    auto log = Method("GetVersionById");
    log.Log(ctx, lg::Level::Debug, "do objectVersionRepository.GetVersionById...,id:" + id);
    if (!repo_) return Fail(entity::ServerInternalError);
    auto r = repo_->GetVersionById(ctx, id);
    if (!r) return Failed(ctx, log, "GetVersionById", r);
    log.Log(ctx, lg::Level::Debug, "invoke objectVersionRepository.GetVersionById success");
    return r;
  }

  Status UpdateVersionById(const Context& ctx, const entity::UpdateObjectVersionDTO& dto) override {
    return UpdateOne(ctx, Method("UpdateVersionById"), dto);
  }

 private:
  static lg::Logger Method(const char* op) { return lg::Default().With({lg::String("method", op)}); }

  // Generic over R so that a Status and a Result of some type both come back with their type and
  // error intact. The argument must hold an error, since r.error() is read without a test.
  template <class R>
  static R Failed(const Context& ctx, const lg::Logger& log, const char* repo_op, R r) {
    log.Log(ctx, lg::Level::Error,
            std::string("invoke objectVersionRepository.") + repo_op + " failed, err:" + r.error().Text(),
            {lg::Caller()});
    return r;
  }

  Status CreateOne(const Context& ctx, const lg::Logger& log, const entity::ObjectVersion& v) {
    log.Log(ctx, lg::Level::Debug, "do objectVersionRepository.CreateVersion...,version:" + rec::ToLogJson(v));
    if (!repo_) return Fail(entity::ServerInternalError);
    // The error line names the repository operation, CreateVersion, while the logger's method tag
    // names the public one. The two differ when the call came from a batch.
    if (auto st = repo_->CreateVersion(ctx, v); !st) return Failed(ctx, log, "CreateVersion", st);
    log.Log(ctx, lg::Level::Debug, "invoke objectVersionRepository.CreateVersion success");
    return {};
  }

  Status UpdateOne(const Context& ctx, const lg::Logger& log, const entity::UpdateObjectVersionDTO& dto) {
    log.Log(ctx, lg::Level::Debug, "do objectVersionRepository.UpdateVersionById...,dto:" + rec::ToLogJson(dto));
    if (!repo_) return Fail(entity::ServerInternalError);
    // The DTO is taken apart here because the repository wants the id and the new version as
    // separate arguments.
    if (auto st = repo_->UpdateVersionById(ctx, dto.Id, dto.Version); !st) {
      return Failed(ctx, log, "UpdateVersionById", st);
    }
    log.Log(ctx, lg::Level::Debug, "invoke objectVersionRepository.UpdateVersionById success");
    return {};
  }

  std::shared_ptr<repository::ObjectVersionRepository> repo_;
};

}  // namespace

std::shared_ptr<ObjectVersionManagementService> NewObjectVersionManagementService(
    std::shared_ptr<repository::ObjectVersionRepository> repository) {
  return std::make_shared<ObjectVersionManagementServiceImpl>(std::move(repository));
}

}  // namespace velk::service
