#include "pkg/service/application/api_interface_service.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "api/torv/svc/authorization/authorization.pb.h"
#include "api/torv/svc/authorization/resource.pb.h"
#include "framework/context/stop.h"
#include "framework/database/database.h"
#include "framework/idgen/idgen.h"
#include "framework/i18n/text_util.h"
#include "framework/record/log.h"
#include "pkg/convert/authorization.h"
#include "pkg/dependent_service/authorization/clients.h"
#include "pkg/entity/error_code.h"
#include "pkg/repository/application/api_interface_repository.h"
#include "pkg/service/application/application_relation_service.h"
#include "pkg/service/application/creation_lock.h"
#include "pkg/service/application/made_as_sent.h"
#include "pkg/service/application/take_back_need.h"
#include "pkg/service/application/take_backs.h"
#include "framework/logger/operation_log.h"
#include "pkg/service/convert_error/convert_error.h"

namespace velk::service {

bool MatchApiPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  size_t segment = 0;  // characters in the current segment
  for (size_t i = 1; i < path.size(); ++i) {
    char c = path[i];
    if (c == '/') {
      if (segment == 0) return false;
      segment = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
    ++segment;
  }
  return segment > 0;
}

namespace {

namespace lg = framework::logger;
namespace rec = framework::record;
namespace authz = dependent_service::authorization;
namespace pb = brel::svc::authorization;
using entity::ApiInterface;
using entity::ApiInterfaceGroup;

// The server's named locks of the creates: one per interface name, one per path with its method,
// one per group name.
constexpr std::string_view kInterfaceNameLock = "velk.api_interface.name.";
constexpr std::string_view kInterfacePathLock = "velk.api_interface.path.";
constexpr std::string_view kGroupNameLock = "velk.api_interface_group.name.";

// A resource a create made, or may have made: the id the backend answered, or none when the
// call failed without saying whether it acted; and what the create sent for it. `fresh`: a single
// create's CreateResource made it just now (it refuses a code that exists), so that no row holds
// its id unless this create wrote one.
struct MadeResource {
  std::string id;
  const pb::Resource* sent = nullptr;
  bool fresh = false;
};

// Ids one statement reads back in a take-back.
constexpr size_t kReadPerStatement = 500;

// How many times the time left a write must need at the pace it goes to end it before it has run a
// while.
constexpr int kSurelyTimesLeft = 4;

// Whether the rows of a batch, written one after another, could all be written by the request's
// deadline at the best pace the write has shown over a few rows (a lock wait or a slow stretch
// does not count against the rest); judged only once the write has run a while, past a slow start
// of a few seconds (or a quarter of the time it had, when that is less), so that only a write that
// surely cannot end in time ends early, and still well before the deadline; one whose rest would
// need several times the time left even at that pace ends from its first rows on. A write cut at the
// deadline may have held the claim's rows past their lease, so that its take-back can no longer
// tell them its own: one that cannot end in time ends here, while the claim holds.
class WritePace {
 public:
  WritePace(const Context& ctx, size_t rows)
      : ctx_(ctx), rows_(rows), began_(framework::context::Clock::now()), mark_(began_) {
    if (auto d = ctx.Deadline()) judged_after_ = std::min<framework::context::Clock::duration>(kJudgedAfter, (*d - began_) / 4);
  }
  // `done` rows are written: false once the rest would not be by the deadline at the best pace. The
  // deadline is read each time: a stop that begins meanwhile may bring it forward.
  bool Keeps(size_t done) {
    const auto deadline = ctx_.Deadline();
    if (!deadline || done >= rows_) return true;
    const auto now = framework::context::Clock::now();
    if (done >= marked_ + kWindow) {
      const auto per_row = (now - mark_) / (done - marked_);
      if (!best_ || per_row < *best_) best_ = per_row;
      marked_ = done;
      mark_ = now;
    }
    if (!best_ || done < kFirstJudged) return true;
    const framework::context::Clock::duration need = *best_ * (rows_ - done), left = *deadline - now;
    // Far past the time left even at the best pace: no slow start explains that.
    if (need > left * kSurely) return false;
    if (now - began_ < judged_after_) return true;
    return need <= left;
  }

 private:
  // Rows a pace is taken over, and rows written before any judgement.
  static constexpr size_t kWindow = 5;
  static constexpr size_t kFirstJudged = 20;
  static constexpr int kSurely = kSurelyTimesLeft;
  // How long the write runs before it is judged: a slow start (a row lock another session holds, a
  // link or a server slowed for a while) ends by then, and a write this short ends before the
  // claim's lease could.
  static constexpr auto kJudgedAfter = std::chrono::seconds(4);
  const Context& ctx_;
  size_t rows_;
  framework::context::Clock::time_point began_, mark_;
  framework::context::Clock::duration judged_after_ = kJudgedAfter;
  size_t marked_ = 0;
  std::optional<framework::context::Clock::duration> best_;
};

// Whether a batch's write of `rows` may end by the context's deadline at the database link's pace
// now, one round trip timed: a statement each row, and one for each statement's worth of the names
// it locks first. Only one that would need several times the time left surely cannot; where the
// round trip cannot be timed, the write tells.
bool MayEndInTime(const Context& ctx, framework::database::ExtContext& db, size_t rows) {
  const auto deadline = ctx.Deadline();
  if (!deadline) return true;
  const auto sent = framework::context::Clock::now();
  int64_t one = 0;
  if (!db.QueryRowxContext(ctx, "SELECT 1").Scan({&one})) return true;
  const auto now = framework::context::Clock::now();
  const auto statements = static_cast<int64_t>(rows + (2 * rows + ClaimTable::kPerStatement - 1) / ClaimTable::kPerStatement);
  return (now - sent) * statements <= (*deadline - now) * kSurelyTimesLeft;
}

// "<code's text><middle><cause's text>", the code first in the chain and the cause after it.
Error CodeAndCause(entity::ErrorCode code, std::string_view middle, const Error& cause) {
  return Error::WithCauses(code.Text() + std::string(middle) + cause.Text(), {code.Err(), cause});
}

class ApiInterfaceServiceImpl final : public ApiInterfaceService {
 public:
  ApiInterfaceServiceImpl(std::shared_ptr<framework::idgen::IDGenerator> id_generator,
                          std::shared_ptr<framework::pool::Pool> pool,
                          std::shared_ptr<framework::distributed::Factory> locker,
                          std::shared_ptr<repository::ApiInterfaceRepository> api_interface_repo,
                          std::shared_ptr<ApplicationRelationService> application_relation_service,
                          std::shared_ptr<authz::ResourceServiceClient> resource_client, std::string auth_space_id,
                          std::shared_ptr<framework::database::DB> db,
                          std::shared_ptr<repository::ConfigRepository> config_repository)
      : id_generator_(std::move(id_generator)),
        coroutine_pool_(std::move(pool)),
        distributed_locker_(std::move(locker)),
        api_interface_repo_(std::move(api_interface_repo)),
        application_relation_service_(std::move(application_relation_service)),
        resource_client_(std::move(resource_client)),
        auth_space_id_(std::move(auth_space_id)),
        db_client_(std::move(db)),
        config_repository_(std::move(config_repository)),
        creation_locks_(CreationLocks::Of(db_client_)) {}

  std::shared_ptr<repository::ApiInterfaceRepository> ApiInterfaceRepository() const override {
    return api_interface_repo_;
  }

  // A stop that begins meanwhile lets the create go on while what it makes can still be stored: its
  // call goes while the call and its take-back (a lookup where its outcome is unknown, a removal)
  // can end within the grace, and once it has answered the row is written by the handlers' answers.
  // One the stop ends is refused for it.
  Result<ApiInterface> CreateApiInterface(const Context& request, const entity::CreateApiInterfaceDTO& dto) override {
    return WithTakeBackReserve(RemovalKind::kResource, request, [&](const Context& ctx, const TakeBackReserve& reserve) {
      return createOne(ctx, reserve, dto);
    });
  }

  Result<ApiInterface> createOne(const Context& ctx, const TakeBackReserve& reserve,
                                 const entity::CreateApiInterfaceDTO& dto) {
    framework::logger::OperationLog log(ctx, "CreateApiInterface", {rec::LogAttr("dto", dto)});
    log.Debug("do CreateApiInterface...");
    if (!MatchApiPath(dto.ApiPath)) {
      log.Error("bad request of apipath");
      return Fail("bad request of apipath:" + dto.ApiPath);
    }
    // The checks, the resource and the row of one name (and of one path with its method) are
    // made by one create at a time, on every server sharing the database.
    auto lock = creation_locks_->Acquire(ctx, {{std::string(kInterfaceNameLock), {dto.Name}},
                                               {std::string(kInterfacePathLock), {dto.ApiPath, dto.ApiMethod}}});
    if (!lock) {
      log.Error("lock the create of apiInterface failed, err:" + lock.error().Text());
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, ": ", lock.error()));
    }
    auto repo = api_interface_repo_->UseTransaction((*lock)->Executor());
    // Only "no such row" leaves the name (and the path with the method) free: a lookup that failed
    // says nothing, so the create stops before the backend makes a resource we could not store.
    auto taken = [&](const Result<ApiInterface>& found) -> Status {
      if (found) return Fail(entity::ApiInterfaceAlreadyExist);
      if (found.error().Is(entity::ApiInterfaceNotExist)) return {};
      log.Error("check apiInterface exist failed, err:" + found.error().Text());
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, ": ", found.error()));
    };
    if (auto st = taken(repo->GetApiInterfaceByName(ctx, dto.Name)); !st) return Fail(st.error());
    if (auto st = taken(repo->GetApiInterface(ctx, dto.ApiPath, dto.ApiMethod)); !st) return Fail(st.error());

    pb::CreateResourceRequest req;
    req.set_allocated_resource(NewResource(dto).release());
    if (log.DebugOn()) log.Debug("invoke resourceServiceClient.CreateResource, req:" + req.ShortDebugString());
    if (!resource_client_) return Fail(entity::ServerInternalError);
    // Out of time already: make nothing the answer could not report.
    if (auto e = ctx.Err()) return Fail(e);
    // The call runs to its answer even past the request's deadline, so that what it made is known,
    // and ends before the claim could lapse.
    reserve.Sending({.lookups = 1, .removals = 1});
    auto call = ClaimedCallOf(ctx, log, **lock, kBackendCallTimeout);
    if (!call) return Fail(call.error());
    auto reply = resource_client_->CreateResource(**call, req);
    reserve.Answered();
    if (!reply) {
      // The backend holds a resource of this code: one that an earlier create of ours left without
      // its row, exactly as this create asks for it, is taken over; any other is "already exists".
      if (CodeTaken(parser_.Parse(ctx, reply.error())))
        if (auto left = adoptResource(ctx, log, *repo, req.resource())) {
          auto api = storeApiInterface(ctx, **lock, *left, dto);
          if (!api) return Fail(InDoubtAtTheStop(**lock, api.error()));
          return api;
        }
      auto code = ParseAuthorizationProtoErr(ctx, parser_, reply.error(), log.Logger());
      // The backend may have made the resource all the same: find it by its code.
      if (BackendOutcomeUnknown(reply.error())) takeBack(ctx, log, std::move(*lock), {{{}, &req.resource()}});
      return Fail(code);
    }
    // The row is stored under the resource's id: without one there is nothing to store.
    if (!reply->has_resource() || reply->resource().id().empty()) {
      log.Error("invoke resourceServiceClient.CreateResource answered no resource id");
      return Fail(entity::ServerInternalError);
    }
    log.Debug("invoke resourceServiceClient.CreateResource success");
    // Answered after the request's deadline: the request was answered as out of time, so the
    // resource goes back rather than outlive an answer that said nothing was made.
    if (auto e = ctx.Err()) {
      takeBack(ctx, log, std::move(*lock), {{reply->resource().id(), &req.resource(), true}});
      return Fail(e);
    }
    auto api = storeApiInterface(ctx, **lock, reply->resource().id(), dto);
    if (!api) {
      const Error err = InDoubtAtTheStop(**lock, api.error());
      takeBack(ctx, log, std::move(*lock), {{reply->resource().id(), &req.resource(), true}});
      return Fail(err);
    }
    return api;
  }

  // As a single create's, a batch's call goes while it and its take-back (a lookup where its outcome
  // is unknown, a removal per item, several at once) can end within the grace; once it has answered,
  // the rows are written where the write ends by the handlers' answers at the pace it goes, and the
  // resources taken back only where it cannot.
  Result<std::vector<ApiInterface>> BatchCreateApiInterface(
      const Context& request, const std::vector<entity::CreateApiInterfaceDTO>& dtos) override {
    return WithTakeBackReserve(RemovalKind::kResource, request, [&](const Context& ctx, const TakeBackReserve& reserve) {
      return createBatch(ctx, reserve, dtos);
    });
  }

  Result<std::vector<ApiInterface>> createBatch(const Context& ctx, const TakeBackReserve& reserve,
                                                const std::vector<entity::CreateApiInterfaceDTO>& dtos) {
    framework::logger::OperationLog log(ctx, "BatchCreateApiInterface");
    log.Debug("do BatchCreateApiInterface...");
    // The names (and paths with their methods) that single creates lock, all of them, so that a
    // single create of one of them never works on a resource this batch is making.
    std::vector<CreationKey> keys;
    keys.reserve(2 * dtos.size());
    for (const auto& dto : dtos) {
      keys.push_back({std::string(kInterfaceNameLock), {dto.Name}});
      keys.push_back({std::string(kInterfacePathLock), {dto.ApiPath, dto.ApiMethod}});
    }
    auto lock = creation_locks_->Acquire(ctx, std::move(keys));
    if (!lock) {
      log.Error("lock the batch create of apiInterface failed, err:" + lock.error().Text());
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, ": ", lock.error()));
    }
    pb::BatchCreateResourceRequest req;
    for (const auto& dto : dtos) req.mutable_resource()->AddAllocated(NewResource(dto).release());
    if (log.DebugOn()) log.Debug("invoke resourceServiceClient.BatchCreateResource, req:" + req.ShortDebugString());
    if (!resource_client_) return Fail(entity::ServerInternalError);
    // Out of time already: make nothing the answer could not report.
    if (auto e = ctx.Err()) return Fail(e);
    // As a single create's call, the batch's runs to its answer, so that what it made is known:
    // kept with its row, or taken back.
    reserve.Sending({.lookups = 1, .at_once = dtos.size()});
    auto call = ClaimedCallOf(ctx, log, **lock, kBackendCallTimeout);
    if (!call) return Fail(call.error());
    auto reply = resource_client_->BatchCreateResource(**call, req);
    // Stopping, the take-back of what the batch made still fits in the grace while the context that
    // keeps it back has not ended.
    const bool take_back_fits = CreatesStopped() && !ctx.Err();
    reserve.Answered();
    // Each resource of the batch once (two interfaces of one name share one), with the id the
    // backend answered for its code.
    std::vector<MadeResource> made;
    std::set<std::string> codes;
    for (const auto& r : req.resource()) {
      if (!codes.insert(r.code()).second) continue;
      if (!reply) {
        made.push_back({{}, &r});
      } else if (auto it = reply->resource_map().find(r.code());
                 it != reply->resource_map().end() && !it->second.id().empty()) {
        made.push_back({it->second.id(), &r});
      }
    }
    if (!reply) {
      auto code = ParseAuthorizationProtoErr(ctx, parser_, reply.error(), log.Logger());
      // The backend may have made the resources all the same: find them by their codes.
      if (BackendOutcomeUnknown(reply.error())) takeBack(ctx, log, std::move(*lock), std::move(made));
      return Fail(code);
    }
    // Answered after the request's deadline: the request was answered as out of time, so the
    // resources go back.
    if (auto e = ctx.Err()) {
      takeBack(ctx, log, std::move(*lock), std::move(made));
      return Fail(e);
    }
    // Where the rows surely cannot be written in the time the stop leaves while the resources can
    // still be taken back, they are, at once.
    if (take_back_fits && !MayEndInTime(ctx, *(*lock)->Executor(), dtos.size())) {
      log.Error("the server is stopping, the batch's apiInterfaces cannot be written in the time left, none is "
                "written, of:" + std::to_string(dtos.size()));
      takeBack(ctx, log, std::move(*lock), std::move(made));
      return Fail(Error::WithCauses("the server is stopping, the batch's apiInterfaces cannot be written in the time "
                                    "it leaves",
                                    {framework::context::ErrStopping()}));
    }
    // The rows go in one transaction that holds the names' claims: when one cannot be stored, none
    // is, and every resource goes back.
    std::vector<ApiInterface> out;
    out.reserve(dtos.size());
    auto stored = (*lock)->Write(ctx, [&](const std::shared_ptr<framework::database::ExtContext>& ext) -> Status {
      auto repo = api_interface_repo_->UseTransaction(ext);
      WritePace pace(ctx, dtos.size());
      for (const auto& dto : dtos) {
        if (!pace.Keeps(out.size())) {
          // The time left is what the server's stop leaves the batch: it is refused for the stop.
          const auto by = ctx.StopDeadline();
          const bool stopping = by && ctx.Deadline() && *by <= *ctx.Deadline();
          log.Error(std::string(stopping ? "the server is stopping, " : "") +
                    "the batch's apiInterfaces cannot be written in the time left, none is stored, written:" +
                    std::to_string(out.size()) + " of:" + std::to_string(dtos.size()));
          if (stopping)
            return Fail(Error::WithCauses("the server is stopping, the batch's apiInterfaces cannot be written in "
                                          "the time it leaves",
                                          {framework::context::ErrStopping()}));
          return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, ": ",
                                   Error::New("the batch's apiInterfaces cannot be written in the time left")));
        }
        std::string code = framework::i18n::Base64Encode(dto.Name);
        auto it = reply->resource_map().find(code);
        if (it == reply->resource_map().end() || it->second.id().empty()) {
          log.Error("get resource from pbResp.ResourceMap failed, code:" + code);
          return Fail(entity::ServerInternalError);
        }
        auto api = createApiInterface(ctx, *repo, it->second.id(), dto);
        if (!api) return Fail(api.error());
        out.push_back(std::move(*api));
      }
      return {};
    }, WriteLength::kLong);
    if (!stored) {
      const Error err = InDoubtAtTheStop(**lock, stored.error());
      takeBack(ctx, log, std::move(*lock), std::move(made));
      return Fail(err);
    }
    log.Debug("do BatchCreateApiInterface success");
    return out;
  }

  Status DeleteApiInterface(const Context& ctx, const std::vector<std::string>& ids,
                            int64_t delete_by_user_id) override {
    framework::logger::OperationLog log(ctx, "DeleteApiInterface");
    if (log.DebugOn()) log.Debug("do DeleteApiInterface... ids:" + Join(ids));
    for (const auto& id : ids) {
      if (!application_relation_service_) return Fail(entity::ServerInternalError);
      auto apps = application_relation_service_->GetApplicationByApiInterfaceId(ctx, id);
      if (!apps) {
        log.Error("invoke applicationRelationService.GetApplicationByApiInterfaceId failed, err:" + apps.error().Text());
        return Fail(apps.error());
      }
      if (!apps->empty()) {
        log.Error("can not remove apiinterface,because have application ,err:" +
                  entity::ApiInterfaceCanNotRemove.Text());
        return Fail(entity::ApiInterfaceCanNotRemove);
      }
      auto api = api_interface_repo_->GetApiInterfaceById(ctx, id);
      if (!api) {
        log.Error("invoke apiInterfaceRepo.GetApiInterfaceById failed, err:" + api.error().Text());
        return Fail(api.error());
      }
      if (!api->Editable) {
        log.Error("can not remove apiinterface,because editable is false ,err:" +
                  entity::ApiInterfaceCanNotRemove.Text());
        return Fail(entity::ApiInterfaceCanNotRemove);
      }
    }
    for (const auto& id : ids) {
      pb::DeleteResourceRequest req;
      req.set_id(id);
      req.set_auth_space_id(auth_space_id_);
      req.set_delete_by(std::to_string(delete_by_user_id));
      if (log.DebugOn()) log.Debug("invoke resourceServiceClient.DeleteResource, req:" + req.ShortDebugString());
      if (!resource_client_) return Fail(entity::ServerInternalError);
      auto reply = resource_client_->DeleteResource(ctx, req);
      if (!reply) return Fail(ParseAuthorizationProtoErr(ctx, parser_, reply.error(), log.Logger()));
    }
    if (auto st = api_interface_repo_->DeleteApiInterface(ctx, ids); !st) {
      log.Error("delete ApiInterface failed, err:" + st.error().Text());
      return st;
    }
    log.Debug("do DeleteApiInterface success");
    return {};
  }

  Result<ApiInterface> UpdateApiInterface(const Context& ctx, const entity::UpdateApiInterfaceDTO& dto) override {
    framework::logger::OperationLog log(ctx, "UpdateApiInterface", {rec::LogAttr("dto", dto)});
    log.Debug("do UpdateApiInterface...");
    if (auto req = convert::EntityUpdateApiInterfaceDTO2Proto(&dto)) {
      req->set_auth_space_id(auth_space_id_);
      if (log.DebugOn()) log.Debug("invoke resourceServiceClient.UpdateResource, req:" + req->ShortDebugString());
      if (!resource_client_) return Fail(entity::ServerInternalError);
      auto reply = resource_client_->UpdateResource(ctx, *req);
      if (!reply) return Fail(ParseAuthorizationProtoErr(ctx, parser_, reply.error(), log.Logger()));
    }
    ApiInterface updated;
    auto st = Transaction(ctx, [&](const Context& c, ApiInterfaceService& svc) -> Status {
      auto repo = svc.ApiInterfaceRepository();
      auto row = repo->GetApiInterfaceById(c, dto.Id);
      if (!row) return Fail(row.error());
      if (auto u = repo->UpdateApiInterface(c, *row, dto); !u) return u;
      updated = std::move(*row);
      return {};
    });
    if (!st) {
      log.Error("use transaction to UpdateApiInterface failed, err:" + st.error().Text());
      return Fail(st.error());
    }
    log.Debug("do UpdateApiInterface success");
    return updated;
  }

  Result<ApiInterface> GetApiInterfaceById(const Context& ctx, const std::string& id) override {
    return api_interface_repo_->GetApiInterfaceById(ctx, id);
  }

  Result<std::vector<ApiInterface>> BatchGetApiInterfaceById(const Context& ctx,
                                                             const std::vector<std::string>& ids) override {
    return api_interface_repo_->BatchGetApiInterfaceById(ctx, ids);
  }

  Result<ApiInterface> GetApiInterfaceByName(const Context& ctx, const std::string& name) override {
    return api_interface_repo_->GetApiInterfaceByName(ctx, name);
  }

  Result<std::vector<ApiInterface>> BatchGetApiInterfaceByApplicationId(const Context& ctx,
                                                                        const std::string& application_id) override {
    framework::logger::OperationLog log(ctx, "BatchGetApiInterfaceByApplicationId", {lg::String("applicationId", application_id)});
    if (!application_relation_service_) return Fail(entity::ServerInternalError);
    auto ids = application_relation_service_->GetApiInterfaceByApplicationId(ctx, application_id);
    if (!ids) {
      log.Error("invoke applicationRelationService.GetApiInterfaceByApplicationId failed, err:" + ids.error().Text());
      return Fail(ids.error());
    }
    if (ids->empty()) {
      log.Debug("len(ids) == 0, just return...");
      return std::vector<ApiInterface>{};
    }
    return api_interface_repo_->BatchGetApiInterfaceById(ctx, *ids);
  }

  Result<std::pair<std::vector<ApiInterface>, int64_t>> ListApiInterfaceByFilter(
      const Context& ctx, const entity::ApiInterfaceFilter* filter, const entity::Paging* paging) override {
    framework::logger::OperationLog log(ctx, "ListApiInterfaceByFilter");
    std::pair<std::vector<ApiInterface>, int64_t> out;
    auto st = Transaction(ctx, [&](const Context& c, ApiInterfaceService& svc) -> Status {
      auto repo = svc.ApiInterfaceRepository();
      auto page = repo->ListApiInterfaceByFilter(c, filter, paging);
      if (!page) return Fail(Error::Wrap("query apiInterfaces by filter failed", page.error()));
      auto total = repo->CountApiInterfaceByFilter(c, filter);
      if (!total) return Fail(total.error());
      out = {std::move(*page), *total};
      return {};
    });
    if (!st) {
      log.Error("use transaction to ListApiInterfaceByFilter failed, err:" + st.error().Text());
      return Fail(st.error());
    }
    return out;
  }

  Result<std::pair<std::vector<ApiInterface>, int64_t>> ListApiInterfaceByApplicationId(
      const Context& ctx, const std::string& application_id, const entity::Paging& paging) override {
    framework::logger::OperationLog log(ctx, "ListApiInterfaceByApplicationId", {lg::String("applicationId", application_id)});
    std::pair<std::vector<ApiInterface>, int64_t> out;
    auto st = Transaction(ctx, [&](const Context& c, ApiInterfaceService& svc) -> Status {
      auto repo = svc.ApiInterfaceRepository();
      auto page = repo->ListApiInterfaceByApplicationId(c, application_id, paging);
      if (!page) return Fail(Error::Wrap("query apiInterfaces by applicationid failed", page.error()));
      auto total = repo->CountApiInterfaceByApplicationId(c, application_id);
      if (!total) return Fail(total.error());
      out = {std::move(*page), *total};
      return {};
    });
    if (!st) {
      log.Error("use transaction to ListApiInterfaceByApplicationId failed, err:" + st.error().Text());
      return Fail(st.error());
    }
    return out;
  }

  Result<std::vector<ApiInterface>> BatchGetApiInterfaceByGroupId(const Context& ctx,
                                                                  const std::string& group_id) override {
    framework::logger::OperationLog log(ctx, "BatchGetApiInterfaceByGroupId", {lg::String("groupId", group_id)});
    if (!application_relation_service_) return Fail(entity::ServerInternalError);
    auto ids = application_relation_service_->GetApiInterfaceByGroupId(ctx, group_id);
    if (!ids) {
      log.Error("invoke applicationRelationService.GetApiInterfaceByGroupId failed, err:" + ids.error().Text());
      return Fail(ids.error());
    }
    if (ids->empty()) {
      log.Debug("len(ids) == 0, just return...");
      return std::vector<ApiInterface>{};
    }
    return api_interface_repo_->BatchGetApiInterfaceById(ctx, *ids);
  }

  Result<ApiInterfaceGroup> CreateApiInterfaceGroup(const Context& ctx,
                                                    const entity::CreateApiInterfaceGroupDTO& dto) override {
    framework::logger::OperationLog log(ctx, "CreateApiInterfaceGroup", {rec::LogAttr("dto", dto)});
    log.Debug("do CreateApiInterfaceGroup...");
    // The name check and the insert of one name run one create at a time, on every server sharing
    // the database.
    auto lock = creation_locks_->Acquire(ctx, {{std::string(kGroupNameLock), {dto.Name}}});
    if (!lock) {
      log.Error("lock the create of apiInterfaceGroup failed, err:" + lock.error().Text());
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, ": ", lock.error()));
    }
    auto repo = api_interface_repo_->UseTransaction((*lock)->Executor());
    // A lookup that fails for any reason counts as a free name.
    if (repo->GetApiInterfaceGroupByName(ctx, dto.Name)) {
      log.Error("group already exist");
      return Fail(entity::ApiInterfaceGroupAlreadyExist);
    }
    if (!id_generator_) return Fail(entity::ServerInternalError);
    ApiInterfaceGroup group;
    group.Id = id_generator_->NextID().String();
    group.Name = dto.Name;
    group.Comment = dto.Comment;
    group.CreateByUserId = dto.CreateByUserId;
    group.CreateByUserName = dto.CreateByUserName;
    group.Editable = dto.Editable;
    auto st = (*lock)->Write(ctx, [&](const std::shared_ptr<framework::database::ExtContext>& ext) {
      return api_interface_repo_->UseTransaction(ext)->CreateApiInterfaceGroup(ctx, &group);
    }, WriteLength::kShort);
    if (!st) {
      log.Error("create apiInterfaceGroup failed, err:" + st.error().Text());
      return Fail(st.error());
    }
    log.Debug("do CreateApiInterfaceGroup success");
    return group;
  }

  Status DeleteApiInterfaceGroup(const Context& ctx, const std::vector<std::string>& ids) override {
    framework::logger::OperationLog log(ctx, "DeleteApiInterfaceGroup");
    if (log.DebugOn()) log.Debug("do DeleteApiInterfaceGroup... ids:" + Join(ids));
    for (const auto& id : ids) {
      if (!application_relation_service_) return Fail(entity::ServerInternalError);
      auto apis = application_relation_service_->GetApiInterfaceByGroupId(ctx, id);
      if (!apis) {
        log.Error("invoke applicationRelationService.GetApiInterfaceByGroupId failed, err:" + apis.error().Text());
        return Fail(apis.error());
      }
      if (!apis->empty()) {
        log.Error("can not remove apiInterfaceGroup,because have apiInterface ,err:" +
                  entity::ApiInterfaceGroupCanNotRemove.Text());
        return Fail(entity::ApiInterfaceGroupCanNotRemove);
      }
      auto group = api_interface_repo_->GetApiInterfaceGroup(ctx, id);
      if (!group) {
        log.Error("invoke apiInterfaceRepo.GetApiInterfaceGroup failed, err:" + group.error().Text());
        return Fail(group.error());
      }
      if (!group->Editable) {
        log.Error("can not remove apiInterfaceGroup,because editable is false ,err:" +
                  entity::ApiInterfaceGroupCanNotRemove.Text());
        return Fail(entity::ApiInterfaceGroupCanNotRemove);
      }
    }
    if (auto st = api_interface_repo_->DeleteApiInterfaceGroup(ctx, ids); !st) {
      log.Error("delete ApiInterfaceGroup failed, err:" + st.error().Text());
      return st;
    }
    log.Debug("do DeleteApiInterfaceGroup success");
    return {};
  }

  Result<ApiInterfaceGroup> UpdateApiInterfaceGroup(const Context& ctx,
                                                    const entity::UpdateApiInterfaceGroupDTO& dto) override {
    framework::logger::OperationLog log(ctx, "UpdateApiInterfaceGroup", {rec::LogAttr("dto", dto)});
    log.Debug("do UpdateApiInterfaceGroup...");
    ApiInterfaceGroup updated;
    auto st = Transaction(ctx, [&](const Context& c, ApiInterfaceService& svc) -> Status {
      auto repo = svc.ApiInterfaceRepository();
      auto group = repo->GetApiInterfaceGroup(c, dto.Id);
      if (!group) return Fail(group.error());
      if (auto u = repo->UpdateApiInterfaceGroup(c, *group, dto); !u) return u;
      if (!dto.ApiInterfaceIds.empty()) {
        if (auto m = repo->UpdateApiInterfaceByGroupId(c, dto.Id, dto.ApiInterfaceIds); !m) {
          log.Error("invoke ApiInterfaceRepository().UpdateApiInterfaceByGroupId failed, err:" + m.error().Text());
          return m;
        }
      }
      updated = std::move(*group);
      return {};
    });
    if (!st) {
      log.Error("use transaction to UpdateApiInterfaceGroup failed, err:" + st.error().Text());
      return Fail(st.error());
    }
    log.Debug("do UpdateApiInterfaceGroup success");
    return updated;
  }

  Result<ApiInterfaceGroup> GetApiInterfaceGroup(const Context& ctx, const std::string& id) override {
    ApiInterfaceGroup out;
    auto st = Transaction(ctx, [&](const Context& c, ApiInterfaceService& svc) -> Status {
      auto group = svc.ApiInterfaceRepository()->GetApiInterfaceGroup(c, id);
      if (!group) return Fail(group.error());
      out = std::move(*group);
      return {};
    });
    if (!st) return Fail(st.error());
    return out;
  }

  Result<std::vector<entity::ApiInterfaceGroup>> BatchGetApiInterfaceGroup(
      const Context& ctx, const std::vector<std::string>& ids) override {
    return api_interface_repo_->BatchGetApiInterfaceGroup(ctx, ids);
  }

  Result<ApiInterfaceGroup> GetApiInterfaceGroupByName(const Context& ctx, const std::string& name) override {
    ApiInterfaceGroup out;
    auto st = Transaction(ctx, [&](const Context& c, ApiInterfaceService& svc) -> Status {
      auto group = svc.ApiInterfaceRepository()->GetApiInterfaceGroupByName(c, name);
      if (!group) return Fail(group.error());
      out = std::move(*group);
      return {};
    });
    if (!st) return Fail(st.error());
    return out;
  }

  Result<std::pair<std::vector<ApiInterfaceGroup>, int64_t>> ListApiInterfaceGroupByFilter(
      const Context& ctx, const entity::ApiInterfaceGroupFilter* filter, const entity::Paging* paging) override {
    framework::logger::OperationLog log(ctx, "ListApiInterfaceGroupByFilter");
    std::pair<std::vector<ApiInterfaceGroup>, int64_t> out;
    auto st = Transaction(ctx, [&](const Context& c, ApiInterfaceService& svc) -> Status {
      auto repo = svc.ApiInterfaceRepository();
      auto page = repo->ListApiInterfaceGroupByFilter(c, filter, paging);
      if (!page) return Fail(page.error());
      auto total = repo->CountApiInterfaceGroupByFilter(c, filter);
      if (!total) return Fail(total.error());
      out = {std::move(*page), *total};
      return {};
    });
    if (!st) {
      log.Error("use transaction to ListApiInterfaceGroupByFilter failed, err:" + st.error().Text());
      return Fail(st.error());
    }
    return out;
  }

  Status Transaction(const Context& ctx, const ApiInterfaceServiceTransactionHandler& handler) override {
    if (in_transaction_) return handler(ctx, *this);
    if (!db_client_)
      return Fail(CodeAndCause(framework::errcode::DatabaseOperationError, " start database transaction failed: ",
                               Error::New("database is nil")));
    auto begun = db_client_->Begin(ctx);
    if (!begun)
      return Fail(CodeAndCause(framework::errcode::DatabaseOperationError, " start database transaction failed: ",
                               begun.error()));
    std::shared_ptr<framework::database::Tx> tx = std::move(*begun);
    ApiInterfaceServiceImpl copy(*this);
    copy.in_transaction_ = true;
    copy.api_interface_repo_ = api_interface_repo_->UseTransaction(tx);
    if (auto st = handler(ctx, copy); !st) {
      (void)tx->Rollback();
      return st;
    }
    if (auto st = tx->Commit(); !st)
      return Fail(CodeAndCause(framework::errcode::DatabaseOperationError, " commit transaction failed: ", st.error()));
    return {};
  }

 private:
  ApiInterfaceServiceImpl(const ApiInterfaceServiceImpl&) = default;

  static std::string Join(const std::vector<std::string>& ids) {
    std::string out = "[";
    for (size_t i = 0; i < ids.size(); ++i) {
      if (i > 0) out += ' ';
      out += ids[i];
    }
    return out + "]";
  }

  std::unique_ptr<pb::Resource> NewResource(const entity::CreateApiInterfaceDTO& dto) const {
    auto r = convert::EntityCreateApiInterface2ProtoResource(&dto);
    r->set_auth_space_id(auth_space_id_);
    return r;
  }

  // Stores the row of a resource just created.
  Result<ApiInterface> createApiInterface(const Context& ctx, repository::ApiInterfaceRepository& repo,
                                          const std::string& resource_id, const entity::CreateApiInterfaceDTO& dto) {
    ApiInterface api;
    api.Id = resource_id;
    api.Name = dto.Name;
    api.ApiPath = dto.ApiPath;
    api.ApiMethod = dto.ApiMethod;
    api.Comment = dto.Comment;
    api.GroupId = dto.GroupId;
    api.Editable = dto.Editable;
    api.CreateByUserId = dto.CreateByUserId;
    api.CreateByUserName = dto.CreateByUserName;
    if (auto st = repo.CreateApiInterface(ctx, &api); !st) {
      framework::logger::OperationLog(ctx, "createApiInterface").Error("create apiInterface failed, err:" + st.error().Text());
      return Fail(st.error());
    }
    return api;
  }

  // Stores the row of a resource in a transaction that holds the create's claims.
  Result<ApiInterface> storeApiInterface(const Context& ctx, CreationLock& lock, const std::string& resource_id,
                                         const entity::CreateApiInterfaceDTO& dto) {
    Result<ApiInterface> api = Fail(entity::ServerInternalError);
    auto st = lock.Write(ctx, [&](const std::shared_ptr<framework::database::ExtContext>& ext) -> Status {
      api = createApiInterface(ctx, *api_interface_repo_->UseTransaction(ext), resource_id, dto);
      return api ? Status{} : Fail(api.error());
    }, WriteLength::kShort);
    if (!st) return Fail(st.error());
    return api;
  }

  static bool CodeTaken(const framework::rpc::RemoteInvokeError& e) {
    return e.SubErrorCode() == pb::ErrResourceCodeAlreadyExists || e.SubErrorCode() == pb::ErrResourceCodeIsDuplicated;
  }

  // The id of the backend's resource of `made`'s code when it is one an earlier create of ours left
  // without its row: every field as this create sends it, made by a user of ours, and no row of
  // ours holds it. None otherwise, or when that cannot be told; such a resource is left as it is.
  std::optional<std::string> adoptResource(const Context& ctx, const framework::logger::OperationLog& log,
                                           repository::ApiInterfaceRepository& repo, const pb::Resource& made) {
    pb::BatchGetResourceByCodeRequest get;
    get.add_code(made.code());
    get.set_auth_space_id(auth_space_id_);
    auto found = resource_client_->BatchGetResourceByCode(ctx, get);
    if (!found) {
      log.Error("look up the resource of code " + made.code() + " failed, err:" + found.error().Text());
      return std::nullopt;
    }
    auto it = found->resource_map().find(made.code());
    if (it == found->resource_map().end() || it->second.id().empty()) return std::nullopt;
    const pb::Resource& left = it->second;
    if (!ResourceAsSent(left, made, Creator::AnyUserOfOurs)) {
      log.Error("resource " + left.id() + " of code " + made.code() +
                " is not one this create would make, leave it, create_by:" + left.create_by());
      return std::nullopt;
    }
    if (auto row = repo.GetApiInterfaceById(ctx, left.id()); row || !row.error().Is(entity::ApiInterfaceNotExist)) {
      if (!row) log.Error("read the apiInterface of resource " + left.id() + " failed, err:" + row.error().Text());
      return std::nullopt;
    }
    log.Debug("resource " + left.id() + " of code " + made.code() + " has no apiInterface, take it over");
    return left.id();
  }

  // Takes back what a failed create made (removeResources), see TakeBacks::Run.
  void takeBack(const Context& ctx, const framework::logger::OperationLog& log, std::unique_ptr<CreationLock> lock,
                std::vector<MadeResource> made) {
    // What was sent lives in the request: a take-back that outlives it keeps its own copies.
    auto sent = std::make_shared<std::vector<pb::Resource>>();
    sent->reserve(made.size());
    for (const auto& m : made) sent->push_back(*m.sent);
    for (size_t i = 0; i < made.size(); ++i) made[i].sent = &(*sent)[i];
    take_backs_->Run(ctx, log, std::move(lock), "takeBackCreateApiInterface",
                     [this, ctx, made = std::move(made), sent](const framework::logger::OperationLog& log,
                                                               CreationLock& lock) {
                       removeResources(ctx, log, lock, made);
                     });
  }

  // Takes back the resources of a create (or batch) whose rows could not be stored, still under
  // the create's claims (renewed while the take-back runs), each step on a deadline of its own;
  // without its id (the backend did not say whether it made one), the resource of the code sent,
  // only when it is exactly what this create sent. A resource stays when a row holds its id, and
  // when whether one does cannot be told; the rows are read a few hundred ids to a statement, and
  // not at all for a fresh resource of a create that wrote none. Each removal goes only while the
  // claim surely holds: once it may not, the rest are left to the create that holds the names now.
  // The removals go several at once, sharing the places in flight with every other take-back; once
  // one goes unanswered the backend is taken as stalled: no more are sent, and the rest stay.
  void removeResources(const Context& ctx, const framework::logger::OperationLog& log, CreationLock& lock,
                       std::vector<MadeResource> made) {
    auto stays = [&](const MadeResource& m, std::string_view why, const Error& e) {
      log.Error("resource " + (m.id.empty() ? "of code " + m.sent->code() : m.id) + " stays, " + std::string(why) +
                ", err:" + e.Text());
    };
    pb::BatchGetResourceByCodeRequest get;
    for (const auto& m : made)
      if (m.id.empty()) get.add_code(m.sent->code());
    if (get.code_size() > 0) {
      get.set_auth_space_id(auth_space_id_);
      auto found = resource_client_->BatchGetResourceByCode(*OwnDeadline(ctx, kUndoTimeout), get);
      for (auto& m : made) {
        if (!m.id.empty()) continue;
        const std::string& code = m.sent->code();
        if (!found) {
          stays(m, "whether the backend made it is unknown", found.error());
        } else if (auto it = found->resource_map().find(code); it != found->resource_map().end()) {
          if (ResourceAsSent(it->second, *m.sent, Creator::ThisUser)) {
            m.id = it->second.id();
          } else {
            log.Error("resource " + it->second.id() + " of code " + code +
                      " stays, it is not what this create sent, create_by:" + it->second.create_by());
          }
        }
      }
    }
    // Nothing was made, or nothing can be found.
    std::erase_if(made, [](const MadeResource& m) { return m.id.empty(); });
    if (made.empty()) return;
    // The ids a row may hold, read back once what the create's writes stored is final: no other
    // create writes a row of them while the claim holds. A create whose resources are all fresh
    // and that wrote nothing needs nothing of the database: its removals go at once.
    std::vector<std::string> unsure;
    for (const auto& m : made)
      if (!m.fresh || lock.WriteBegun()) unsure.push_back(m.id);
    if (!unsure.empty())
      if (auto st = lock.Settle(*OwnDeadline(ctx, kUndoTimeout)); !st) {
        for (const auto& m : made) stays(m, "whether its apiInterface was stored is unknown", st.error());
        return;
      }
    std::set<std::string> stored;
    std::map<std::string, Error> unread;
    auto repo = api_interface_repo_->UseTransaction(lock.Executor());
    for (size_t from = 0; from < unsure.size(); from += kReadPerStatement) {
      const std::vector<std::string> part(unsure.begin() + static_cast<std::ptrdiff_t>(from),
                                          unsure.begin() + static_cast<std::ptrdiff_t>(
                                                               std::min(unsure.size(), from + kReadPerStatement)));
      auto rows = repo->StoredApiInterfaceIds(*OwnDeadline(ctx, kUndoTimeout), part);
      if (rows) {
        stored.merge(*rows);
      } else {
        for (const auto& id : part) unread.emplace(id, rows.error());
      }
    }
    std::vector<const MadeResource*> removed;
    for (const auto& m : made) {
      const std::string& id = m.id;
      if (stored.contains(id)) {
        log.Error("apiInterface " + id + " is stored already, keep its resource");
      } else if (auto e = unread.find(id); e != unread.end()) {
        stays(m, "its apiInterface cannot be read", e->second);
      } else {
        removed.push_back(&m);
      }
    }
    // A batch's removals go several at once, so that thousands of them end within a stop's grace;
    // whether the claim surely holds is asked by one of them at a time. Those sent go on for as long
    // as the process lives.
    std::mutex mu;
    Error stalled;
    std::string_view left = "without its apiInterface";
    std::mutex asking;
    ForEachInFlight(removed.size(), [&](size_t i) {
      const MadeResource& m = *removed[i];
      auto given_up = [&]() -> std::optional<std::pair<std::string_view, Error>> {
        std::lock_guard lk(mu);
        if (!stalled) return std::nullopt;
        return std::pair{left, stalled};
      };
      if (auto why = given_up()) return stays(m, why->first, why->second);
      pb::DeleteResourceRequest req;
      req.set_id(m.id);
      req.set_auth_space_id(auth_space_id_);
      req.set_delete_by(m.sent->create_by());
      auto call = [&] {
        std::lock_guard lk(asking);
        return lock.TakeBackCall(ctx, kUndoTimeout);
      }();
      if (!call) {
        {
          std::lock_guard lk(mu);
          if (!stalled) {
            stalled = call.error();
            left = "the claim on its names is not surely this create's";
          }
        }
        return stays(m, "the claim on its names is not surely this create's", call.error());
      }
      // Another removal went unanswered meanwhile: this one stays too.
      if (auto why = given_up()) return stays(m, why->first, why->second);
      if (log.DebugOn()) log.Debug("invoke resourceServiceClient.DeleteResource, req:" + req.ShortDebugString());
      if (auto reply = Paced(RemovalKind::kResource, [&] { return resource_client_->DeleteResource(**call, req); });
          !reply) {
        stays(m, "without its apiInterface", reply.error());
        if (BackendOutcomeUnknown(reply.error())) {
          std::lock_guard lk(mu);
          if (!stalled) stalled = reply.error();
        }
      } else {
        log.Debug("invoke resourceServiceClient.DeleteResource success, resource " + m.id + " removed");
      }
    });
  }

  std::shared_ptr<framework::idgen::IDGenerator> id_generator_;
  std::shared_ptr<framework::pool::Pool> coroutine_pool_;
  std::shared_ptr<framework::distributed::Factory> distributed_locker_;
  std::shared_ptr<repository::ApiInterfaceRepository> api_interface_repo_;
  std::shared_ptr<ApplicationRelationService> application_relation_service_;
  std::shared_ptr<authz::ResourceServiceClient> resource_client_;
  AuthorizationErrorParser parser_;
  std::string auth_space_id_;
  bool in_transaction_ = false;
  std::shared_ptr<framework::database::DB> db_client_;
  std::shared_ptr<repository::ConfigRepository> config_repository_;
  std::shared_ptr<CreationLocks> creation_locks_;
  // Last: it goes first, waiting for the take-backs that use the rest.
  std::shared_ptr<TakeBacks> take_backs_ = std::make_shared<TakeBacks>();
};

}  // namespace

std::shared_ptr<ApiInterfaceService> NewApiInterfaceService(
    std::shared_ptr<framework::idgen::IDGenerator> id_generator, std::shared_ptr<framework::pool::Pool> pool,
    std::shared_ptr<framework::distributed::Factory> locker,
    std::shared_ptr<repository::ApiInterfaceRepository> api_interface_repo,
    std::shared_ptr<ApplicationRelationService> application_relation_service,
    std::shared_ptr<authz::ResourceServiceClient> resource_client, std::string auth_space_id,
    std::shared_ptr<framework::database::DB> db, std::shared_ptr<repository::ConfigRepository> config_repository) {
  return std::make_shared<ApiInterfaceServiceImpl>(std::move(id_generator), std::move(pool), std::move(locker),
                                                   std::move(api_interface_repo),
                                                   std::move(application_relation_service), std::move(resource_client),
                                                   std::move(auth_space_id), std::move(db),
                                                   std::move(config_repository));
}

}  // namespace velk::service
