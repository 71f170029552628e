#include "pkg/service/application/application_authorization_service.h"

#include <fmt/format.h>

#include <utility>

#include "api/torv/svc/application/application.pb.h"
#include "api/torv/svc/authorization/authorization.pb.h"
#include "api/torv/svc/authorization/resource_permission.pb.h"
#include "api/torv/svc/authorization/role.pb.h"
#include "api/torv/svc/authorization/role_entity_rel.pb.h"
#include "framework/crontab/crontab.h"
#include "framework/logger/logger.h"
#include "framework/record/log.h"
#include "framework/utils/time.h"
#include "pkg/convert/identity.h"
#include "pkg/convert/time_format.h"
#include "pkg/crontab/application_handler.h"
#include "pkg/dependent_service/application/client.h"
#include "pkg/dependent_service/authorization/clients.h"
#include "pkg/dependent_service/krb5/client.h"
#include "pkg/entity/error_code.h"
#include "pkg/repository/application/application_authorization_repository.h"
#include "pkg/repository/application/application_relation_repository.h"
#include "pkg/service/application/application_relation_service.h"
#include "pkg/service/application/creation_lock.h"
#include "pkg/service/application/made_as_sent.h"
#include "pkg/service/application/take_back_need.h"
#include "pkg/service/application/take_backs.h"
#include "framework/database/duplicate_key.h"
#include "framework/logger/operation_log.h"

namespace velk::service {
namespace {

namespace lg = framework::logger;
namespace rec = framework::record;
namespace appsvc = zel::svc::application;
namespace authzpb = brel::svc::authorization;
namespace cr = framework::crontab;
using entity::Application;
using PingScheduler = cr::Scheduler<crontab::ApplicationRequest, crontab::ApplicationResponse>;

// The server's named lock of the creates of one application name.
constexpr std::string_view kApplicationNameLock = "velk.application.name.";

// Role states of the authorization backend.
constexpr int64_t kRoleEnabled = 0;
constexpr int64_t kRoleDisabled = 1;

// "<code's text><middle><cause's text>", the code first in the chain and the cause after it.
Error CodeAndCause(entity::ErrorCode code, std::string_view middle, const Error& cause) {
  return Error::WithCauses(code.Text() + std::string(middle) + cause.Text(), {code.Err(), cause});
}

std::string ErrLine(const framework::rpc::RemoteInvokeError& e) {
  return fmt::format("err:{} msg:{} friendly_msg:{}", e.SubErrorCode(), e.Text(), e.LocalizedText());
}

lg::Attr VerifyFields(const entity::ApplicationAuthorizationVerifyDTO& dto) {
  // The secret key stays out of every log line.
  return lg::Raw("dto", fmt::format(R"({{"ApiPath":{},"ApiMethod":{},"AppId":{}}})", rec::ToJson(dto.ApiPath),
                                    rec::ToJson(dto.ApiMethod), rec::ToJson(dto.AppId)));
}

class ApplicationAuthorizationServiceImpl final : public ApplicationAuthorizationService {
 public:
  ApplicationAuthorizationServiceImpl(
      std::shared_ptr<framework::timewheel::TimeWheel> timewheel,
      std::shared_ptr<repository::ApplicationAuthorizationRepository> repo,
      std::shared_ptr<dependent_service::application::ApplicationServiceClient> app_client,
      AuthorizationErrorParser app_parser, std::shared_ptr<dependent_service::authorization::RoleServiceClient> role,
      std::shared_ptr<dependent_service::authorization::RoleEntityRelationServiceClient> role_rel,
      std::shared_ptr<dependent_service::authorization::ResourcePermissionServiceClient> perm,
      std::shared_ptr<dependent_service::authorization::QuillServerClient> quill, QuillServerErrorParser quill_parser,
      std::shared_ptr<dependent_service::krb5::KerberosUserServiceClient> krb5, Krb5ErrorParser krb5_parser,
      std::shared_ptr<ApplicationRelationService> relations,
      std::shared_ptr<repository::ApplicationRelationRepository> relation_repo, std::string auth_space_id,
      std::optional<CrontabConfig> crontab, std::shared_ptr<framework::database::DB> db)
      : timewheel_(std::move(timewheel)),
        repo_(std::move(repo)),
        app_client_(std::move(app_client)),
        app_parser_(app_parser),
        role_client_(std::move(role)),
        role_rel_client_(std::move(role_rel)),
        perm_client_(std::move(perm)),
        quill_client_(std::move(quill)),
        quill_parser_(quill_parser),
        krb5_client_(std::move(krb5)),
        krb5_parser_(krb5_parser),
        relations_(std::move(relations)),
        relation_repo_(std::move(relation_repo)),
        auth_space_id_(std::move(auth_space_id)),
        crontab_(crontab),
        creation_locks_(CreationLocks::Of(db)) {}

  ~ApplicationAuthorizationServiceImpl() override {
    if (ping_) (void)ping_->Close();
  }

  Status StartPing() {
    lg::Default().Debug("enable ping application crontab...");
    auto s = cr::NewScheduler<crontab::ApplicationRequest, crontab::ApplicationResponse>(timewheel_);
    if (!s) return Fail(Error::Wrap("init application ping scheduler failed", s.error()));
    ping_ = std::move(*s);
    ping_->Subscribe(std::make_shared<crontab::ApplicationHandler>());
    ping_->SetHandle([this](const crontab::ApplicationRequest&) -> Result<crontab::ApplicationResponse> {
      pingRpcClient();
      return crontab::ApplicationResponse{};
    });
    // A refused interval leaves the job unarmed, as configured.
    (void)ping_->Repeatedly(crontab::ApplicationRequest{}, crontab_->Delay, crontab_->DefaultCycle);
    return {};
  }

  // A stop that begins meanwhile lets the create go on while what it makes can still be stored: each
  // of its calls goes while the call and the take-back of all it would then have made (its lookups
  // where a call's outcome is unknown, its removals one after another) can end within the grace, and
  // a row is written once the calls before it have answered, by the handlers' answers. One the stop
  // ends is refused for it.
  Result<Application> CreateApplication(const Context& request, const entity::CreateApplicationDTO& dto) override {
    return WithTakeBackReserve(RemovalKind::kApplication, request,
                               [&](const Context& ctx, const TakeBackReserve& reserve) {
                                 return createApplication(ctx, reserve, dto);
                               });
  }

  Result<Application> createApplication(const Context& ctx, const TakeBackReserve& reserve,
                                        const entity::CreateApplicationDTO& dto) {
    framework::logger::OperationLog log(ctx, "CreateApplication", {rec::LogAttr("dto", dto)});
    if (auto st = dto.Validate(); !st) {
      log.Error("dto invalid, dto:" + rec::ToLogJson(dto));
      return Fail(st.error());
    }
    std::optional<google::protobuf::Timestamp> expire;
    if (!dto.AuthorizationExpireOption->NeverExpire) {
      expire = convert::DateTimeString2ProtoTime(dto.AuthorizationExpireOption->ExpireTime);
      if (!expire) {
        log.Error("parse expire time failed");
        return Fail(entity::BadRequestApplicationParamIncorrect);
      }
    }
    // The name check, the backend records and the rows of one name are made by one create at a
    // time, on every server sharing the database.
    auto lock = creation_locks_->Acquire(ctx, {{std::string(kApplicationNameLock), {dto.Name}}});
    if (!lock) {
      log.Error("lock the create of application failed, err:" + lock.error().Text());
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, ": ", lock.error()));
    }
    // An application's rows are few, unless it is granted many interfaces (a row each).
    const Bound local = Bind(**lock, ctx, reserve,
                             dto.ApiInterfaceIds.size() > kShortWriteRows ? WriteLength::kLong : WriteLength::kShort);
    // Only "no such row" leaves the name free: a lookup that failed says nothing, so the create
    // stops before any backend makes a record we could not store.
    if (auto found = local.repo->GetApplicationByName(ctx, dto.Name); found) {
      log.Error("application already exist, just return... ");
      return Fail(entity::ApplicationAlreadyExist);
    } else if (!found.error().Is(entity::ApplicationNotExist)) {
      log.Error("check application exist failed, err:" + found.error().Text());
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, ": ", found.error()));
    }

    Made made;
    auto created = CreateApplicationSteps(ctx, log, **lock, reserve, local, dto, expire, made);
    if (!created) {
      const Error err = InDoubtAtTheStop(**lock, created.error());
      takeBack(ctx, log, std::move(*lock), dto, made);
      return Fail(err);
    }
    return created;
  }

  Status DeleteApplication(const Context& ctx, const std::string& id, int64_t user_id) override {
    framework::logger::OperationLog log(ctx, "DeleteApplication", {lg::String("id", id)});
    std::vector<std::string> api_ids;
    if (auto got = relations_->GetApiInterfaceByApplicationId(ctx, id); got) {
      api_ids = std::move(*got);
    } else {
      log.Error("invoke applicationRelationService.GetApiInterfaceByApplicationId failed, err:" + got.error().Text());
    }
    if (!api_ids.empty()) {
      entity::ModifyApplicationApiInterface dto{id, api_ids, user_id};
      if (auto st = relations_->BatchRemoveApiInterfaceFromApplication(ctx, dto); !st)
        log.Error("invoke applicationRelationService.BatchRemoveApiInterfaceFromApplication failed, err:" +
                  st.error().Text());
    }
    appsvc::RemoveApplicationRequest req;
    req.set_id(id);
    if (auto r = app_client_->RemoveApplication(ctx, req); !r)
      return Fail(ParseAuthorizationProtoErr(ctx, app_parser_, r.error(), log.Logger()));
    if (auto st = repo_->DeleteApplication(ctx, {id}); !st)
      log.Error("invoke applicationAuthorizationRepo.DeleteApplication failed, err:" + st.error().Text());
    auto role = relations_->GetRoleByApplicationId(ctx, id);
    if (!role) {
      log.Error("invoke applicationRelationService.GetRoleByApplicationId failed, err:" + role.error().Text());
      return Fail(role.error());
    }
    if (auto st = relations_->DeleteApplicationRoleRelation(ctx, id, *role, user_id); !st)
      log.Error("inoke applicationRelationService.DeleteApplicationRoleRelation failed, err:" + st.error().Text());
    return {};
  }

  Status BatchDeleteApplication(const Context& ctx, const std::vector<std::string>& ids, int64_t user_id) override {
    framework::logger::OperationLog log(ctx, "BatchDeleteApplication", {rec::LogAttr("ids", ids)});
    for (size_t i = 0; i < ids.size(); ++i) {
      if (!log.MoreItems(ids.size() - i)) break;
      if (auto st = DeleteApplication(ctx, ids[i], user_id); !st)
        log.Error("invoke DeleteApplication failed, id:" + ids[i] + ", err:" + st.error().Text());
    }
    return {};
  }

  Result<std::optional<Application>> UpdateApplication(const Context& ctx,
                                                       const entity::UpdateApplicationDTO& dto) override {
    framework::logger::OperationLog log(ctx, "UpdateApplication", {rec::LogAttr("dto", dto)});
    if (dto.AuthorizationExpireOption || dto.AuthorizationStatus) {
      auto role = relations_->GetRoleByApplicationId(ctx, dto.Id);
      if (!role) {
        log.Error("invoke applicationRelationService.GetRoleByApplicationId failed, err:" + role.error().Text());
        return Fail(role.error());
      }
      authzpb::UpdateRoleRequest req;
      req.set_id(*role);
      if (const auto& opt = dto.AuthorizationExpireOption) {
        auto* until = req.mutable_enable_until();
        until->set_never_expired(opt->NeverExpire);
        if (!opt->NeverExpire) {
          auto t = convert::DateTimeString2ProtoTime(opt->ExpireTime);
          if (!t) {
            log.Error("parse expire time failed");
            return Fail(entity::BadRequestApplicationParamIncorrect);
          }
          *until->mutable_expired_time() = *t;
        }
      }
      if (dto.AuthorizationStatus)
        req.mutable_status()->set_number(*dto.AuthorizationStatus == 0 ? kRoleDisabled : kRoleEnabled);
      req.set_auth_space_id(auth_space_id_);
      req.set_update_by(std::to_string(dto.UpdateByUserId));
      if (log.DebugOn()) log.Debug("invoke roleServiceClient.UpdateRole, updateRoleReq:" + req.ShortDebugString());
      if (auto r = role_client_->UpdateRole(ctx, req); !r)
        return Fail(ParseAuthorizationProtoErr(ctx, app_parser_, r.error(), log.Logger()));
    }
    if (dto.ApiInterfaceIds) {
      entity::ModifyApplicationApiInterface m{dto.Id, *dto.ApiInterfaceIds, dto.UpdateByUserId};
      if (auto st = relations_->UpdateApplicationApiInterface(ctx, m); !st) {
        log.Error("invoke applicationRelationService.UpdateApplicationApiInterface failed, err:" + st.error().Text());
        return Fail(st.error());
      }
    }
    auto app = repo_->UpdateApplication(ctx, dto);
    if (!app) {
      log.Error("invoke applicationAuthorizationRepo.UpdateApplication failed, err:" + app.error().Text());
      return Fail(app.error());
    }
    return app;
  }

  Result<Application> GetApplicationById(const Context& ctx, const std::string& id) override {
    framework::logger::OperationLog log(ctx, "GetApplication", {lg::String("id", id)});
    auto app = repo_->GetApplication(ctx, id);
    if (!app) log.Error("invoke applicationAuthorizationRepo.GetApplication failed, err:" + app.error().Text());
    return app;
  }

  Result<Application> GetApplicationByName(const Context& ctx, const std::string& name) override {
    framework::logger::OperationLog log(ctx, "GetApplicationByName", {lg::String("name", name)});
    auto app = repo_->GetApplicationByName(ctx, name);
    if (!app) {
      log.Error("invoke applicationAuthorizationRepo.GetApplicationByName failed, err:" + app.error().Text() + " ");
      return app;
    }
    if (log.DebugOn())
      log.Debug("invoke applicationAuthorizationRepo.GetApplicationByName success, app:" + rec::ToLogJson(*app));
    return app;
  }

  Result<std::pair<std::vector<Application>, int64_t>> ListApplicationByFilter(const Context& ctx,
                                                                               const entity::ApplicationFilter* filter,
                                                                               const entity::Paging* paging) override {
    framework::logger::OperationLog log(ctx, "ListApplicationByFilter",
                   {filter ? rec::LogAttr("filter", *filter) : lg::Raw("filter", "null")});
    auto list = repo_->ListApplicationByFilter(ctx, filter, paging);
    if (!list) {
      log.Error("invoke applicationAuthorizationRepo.ListApplicationByFilter failed, err:" + list.error().Text());
      return Fail(list.error());
    }
    auto total = repo_->CountApplicationByFilter(ctx, filter);
    if (!total) {
      log.Error("invoke applicationAuthorizationRepo.CountApplicationByFilter failed, err:" + total.error().Text());
      return Fail(total.error());
    }
    return std::make_pair(std::move(*list), *total);
  }

  Result<entity::ApplicationAuthorizationSecret> GetApplicationAuthorizationSecret(const Context& ctx,
                                                                                   const std::string& id) override {
    framework::logger::OperationLog log(ctx, "GetApplicationAuthorizationSecret", {lg::String("id", id)});
    appsvc::GetApplicationSecretRequest req;
    req.set_id(id);
    auto r = app_client_->GetApplicationSecret(ctx, req);
    if (!r) return Fail(ParseAuthorizationProtoErr(ctx, app_parser_, r.error(), log.Logger()));
    // The key and the secret stay out of the line.
    log.Debug(
        fmt::format("invoke applicationClient.GetApplicationSecret success, resp:id:{} name:{}", r->id(), r->name()));
    return entity::ApplicationAuthorizationSecret{id, r->app_key(), r->app_secret()};
  }

  Result<entity::ApplicationAuthorizationSecret> RefreshApplicationAuthorizationSecret(const Context&,
                                                                                       const std::string&) override {
    return Fail(Error::New("not implemented"));
  }

  Status ApplicationAuthorizationVerify(const Context& ctx,
                                        const entity::ApplicationAuthorizationVerifyDTO& dto) override {
    authzpb::AppResourceAuthorizeRequest req;
    req.set_app_key(dto.AppId);
    req.set_app_secret(dto.AppSecretKey);
    req.set_api_identifier(dto.ApiPath);
    req.set_action(dto.ApiMethod);
    req.set_auth_space_id(auth_space_id_);
    auto r = perm_client_->AppResourceAuthorize(ctx, req);
    if (!r) {
      framework::logger::OperationLog log(ctx, "ApplicationAuthorizationVerify", {VerifyFields(dto)});
      return Fail(ParseAuthorizationProtoErr(ctx, app_parser_, r.error(), log.Logger()));
    }
    if (!r->is_authorized()) return Fail(entity::ApplicationApiInterfaceAuthenticationFailed);
    auto d = lg::Default();
    if (d.Enabled(lg::Level::Debug))
      framework::logger::OperationLog(ctx, "ApplicationAuthorizationVerify", {VerifyFields(dto)})
          .Debug("invoke resourcePermissionServiceClient.AppResourceAuthorize success...");
    return {};
  }

 private:
  // What a create made so far. What it made itself is undone when a later step fails, so that no
  // backend record stays without its row; an application or role that an earlier attempt left and
  // this one took over stays for the next attempt to take over again. The local flags are set
  // before their statement runs: a statement cut part-way may have taken effect.
  struct Made {
    std::string app_id, role_id;
    bool app = false, role = false, row = false, relation = false, grants = false;
    // The backend's call failed without saying whether it made the record.
    bool app_unknown = false, role_unknown = false;
    // The application was found by name after such a call: an earlier create of ours may have left
    // it, with the role coded with it, for the next create of the name to take over.
    bool app_found = false;
    // What the calls sent: a record found by name is taken back only when it is exactly that.
    appsvc::CreateApplicationRequest app_sent;
    authzpb::CreateRoleRequest role_sent;
  };

  // The repository the checks read with, and the relation service whose rows are written under
  // the create's claims.
  struct Bound {
    std::shared_ptr<repository::ApplicationAuthorizationRepository> repo;
    std::shared_ptr<ApplicationRelationService> relations;
  };

  // The relation service writes once the call before its write has answered: the create then keeps
  // nothing back until its next call.
  Bound Bind(CreationLock& lock, const Context& ctx, const TakeBackReserve& reserve, WriteLength length) const {
    ApplicationRelationService::RelationWriter writer;
    if (relation_repo_)
      writer = [&lock, &ctx, &reserve, rel = relation_repo_, length](const auto& step) {
        reserve.Answered();
        return lock.Write(ctx, [&](const std::shared_ptr<framework::database::ExtContext>& ext) {
          return step(*rel->UseTransaction(ext));
        }, length);
      };
    return Bound{repo_->UseTransaction(lock.Executor()), relations_ ? relations_->UseWriter(std::move(writer)) : nullptr};
  }

  Result<Application> CreateApplicationSteps(const Context& ctx, const framework::logger::OperationLog& log,
                                             CreationLock& lock, const TakeBackReserve& reserve, const Bound& local,
                                             const entity::CreateApplicationDTO& dto,
                                             const std::optional<google::protobuf::Timestamp>& expire, Made& made) {
    // Out of time already: make nothing the answer could not report.
    if (auto e = ctx.Err()) return Fail(e);
    // Cut, its take-back looks the application up, and the role coded with it, and removes it.
    reserve.Sending({.lookups = 2, .removals = 1});
    auto app_id = CreateBackendApplication(ctx, log, lock, dto, made);
    reserve.Answered();
    if (!app_id) return Fail(app_id.error());
    made.app_id = *app_id;
    // A call answered after the request's deadline: the request was answered as out of time, so
    // what it made goes back rather than outlive an answer that said nothing was made.
    if (auto e = ctx.Err()) return Fail(e);
    // Cut, its take-back looks the role up and removes it and the application.
    reserve.Sending({.lookups = 1, .removals = 2});
    auto role = CreateRole(ctx, log, lock, dto, *app_id, expire, made);
    reserve.Answered();
    if (!role) return Fail(role.error());
    made.role_id = role->id();
    log.Debug("invoke roleServiceClient.CreateRole success...");
    if (auto e = ctx.Err()) return Fail(e);

    Application app;
    app.Id = *app_id;
    app.Name = dto.Name;
    app.Comment = dto.Comment;
    app.AuthorizationExpireOption = dto.AuthorizationExpireOption;
    app.AuthorizationStatus = 1;
    app.CreateByUserId = dto.CreateByUserId;
    app.CreateByUserName = dto.CreateByUserName;
    app.CreateTime = framework::utils::Time::Now().Local().FormatDateTime();
    made.row = true;
    bool duplicate = false;
    auto stored = lock.Write(ctx, [&](const std::shared_ptr<framework::database::ExtContext>& ext) -> Status {
      auto st = repo_->UseTransaction(ext)->CreateApplication(ctx, app);
      // The backend's application may be one that a stored row holds already, under another name.
      if (!st)
        duplicate = framework::database::IsDuplicateOn(ctx, *ext, st.error(), "application_authorization", {"id"});
      return st;
    }, WriteLength::kShort);
    if (!stored) {
      log.Error("invoke applicationAuthorizationRepo.CreateApplication failed, err:" + stored.error().Text());
      // Only a transaction whose end went unanswered may have stored the row.
      made.row = lock.Unsettled();
      if (!made.row && duplicate) return Fail(CodeAndCause(entity::ApplicationAlreadyExist, ": ", stored.error()));
      return Fail(stored.error());
    }
    if (log.DebugOn())
      log.Debug("invoke applicationAuthorizationRepo.CreateApplication success,createRoleResp:" +
                role->ShortDebugString());
    if (!local.relations) return Fail(entity::ServerInternalError);
    // Each next call's take-back removes one record more, newest first.
    reserve.Sending({.removals = 3});
    auto related = ClaimedCallOf(ctx, log, lock);
    if (!related) return Fail(related.error());
    made.relation = true;
    if (auto st = local.relations->CreateApplicationRoleRelation(**related, app.Id, role->id(), dto.CreateByUserId);
        !st) {
      log.Error("invoke applicationRelationService.CreateApplicationRoleRelation failed, err:" + st.error().Text());
      return Fail(st.error());
    }
    reserve.Sending({.removals = 4});
    auto granted = ClaimedCallOf(ctx, log, lock);
    if (!granted) return Fail(granted.error());
    made.grants = true;
    entity::ModifyApplicationApiInterface grants{app.Id, dto.ApiInterfaceIds, dto.CreateByUserId};
    if (auto st = local.relations->BatchAddApiInterfaceToApplication(**granted, grants); !st) {
      log.Error("invoke applicationRelationService.BatchAddApiInterfaceToApplicationRequest failed,err:" +
                st.error().Text());
      return Fail(st.error());
    }
    return app;
  }

  // Takes back what a failed create made (Undo), see TakeBacks::Run.
  void takeBack(const Context& ctx, const framework::logger::OperationLog& log, std::unique_ptr<CreationLock> lock,
                const entity::CreateApplicationDTO& dto, const Made& made) {
    take_backs_->Run(ctx, log, std::move(lock), "takeBackCreateApplication",
                     [this, ctx, dto, made](const framework::logger::OperationLog& log, CreationLock& lock) {
                       Undo(ctx, log, lock, dto, made);
                     });
  }

  // Takes back, still under the create's claims, what a failed create made: the backend records no
  // row but ours points at, newest first, then our rows. Each step runs on a deadline of its own, so
  // that one stalled backend leaves the others their calls. A backend record stays when the rows
  // cannot be read, and an application with a role that may stay; a backend step that fails is
  // logged and the rest still goes.
  void Undo(const Context& ctx, const framework::logger::OperationLog& log, CreationLock& lock,
            const entity::CreateApplicationDTO& dto, const Made& made) {
    Made found = made;
    if (FindUnknown(ctx, log, dto, found)) UndoSteps(ctx, log, lock, dto, found);
  }

  // What a backend call that did not say whether it acted made, looked up by the create's name:
  // only a record of ours, made for this create, counts. False when there is nothing to undo, or
  // the lookup failed or found no role (then the record, if any, stays).
  bool FindUnknown(const Context& ctx, const framework::logger::OperationLog& log,
                   const entity::CreateApplicationDTO& dto, Made& made) {
    if (made.app_unknown) {
      const OwnDeadline undo(ctx, kUndoTimeout);
      appsvc::GetApplicationByAppNameRequest get;
      get.set_app_name(dto.Name);
      auto app = app_client_->GetApplicationByAppName(*undo, get);
      if (!app) {
        auto parsed = app_parser_.Parse(*undo, app.error());
        if (parsed.SubErrorCode() == authzpb::ErrApplicationIsNotFound) return false;
        log.Error("undo create application " + dto.Name + ": the application, if made, stays, err:" +
                  app.error().Text());
        return false;
      }
      if (!app->has_application() || app->application().id().empty()) return false;
      if (!ApplicationAsSent(app->application(), made.app_sent, Creator::ThisUser)) {
        log.Error("undo create application " + dto.Name + ": application " + app->application().id() +
                  " stays, it is not what this create sent, create_by:" + app->application().create_by());
        return false;
      }
      made.app_id = app->application().id();
      made.app = true;
      made.app_found = true;
    }
    if (made.role_unknown) {
      authzpb::GetRoleRequest get;
      get.set_name(dto.Name);
      get.set_auth_space_id(auth_space_id_);
      auto role = role_client_->GetRole(*OwnDeadline(ctx, kUndoTimeout), get);
      const bool found = role && role->has_role() && !role->role().id().empty();
      // A role coded with the application this create was just given is this create's own, however
      // the backend gives back its other fields: it goes with the application, never stays without it.
      if (found && (RoleAsSent(role->role(), made.role_sent, Creator::ThisUser) ||
                    (made.app && role->role().code() == made.app_id))) {
        made.role_id = role->role().id();
        made.role = true;
      } else if (found) {
        log.Error("undo create application " + made.app_id + ": role " + role->role().id() +
                  " stays, it is not what this create sent, create_by:" + role->role().create_by());
      } else {
        // The call may still make the role (the backend runs it late), coded with this
        // application's id: without the application no create could take that role over, so
        // both stay for the next create of the name. Nothing local was made before the role.
        log.Error("undo create application " + made.app_id + ": the application stays with the role it may have, " +
                  "for the next create of its name to take over, err:" + (role ? "no role yet" : role.error().Text()));
        return false;
      }
    }
    return !made.app_id.empty();
  }

  void UndoSteps(const Context& ctx, const framework::logger::OperationLog& log, CreationLock& lock,
                 const entity::CreateApplicationDTO& dto, const Made& made) {
    const std::string& id = made.app_id;
    auto failed = [&](std::string_view what, const Error& e) {
      log.Error("undo create application " + id + ": " + std::string(what) + " failed, err:" + e.Text());
    };
    auto stays = [&](std::string_view why, const Error& e) {
      log.Error("undo create application " + id + ": its backend records stay, " + std::string(why) +
                ", err:" + e.Text());
    };
    if (auto st = lock.Settle(*OwnDeadline(ctx, kUndoTimeout)); !st) return stays("what was stored is unknown", st.error());
    // Each removal goes only while the claim surely holds; once it may not, the records that are
    // left are the next holder's of the name, to keep or take over, with the rows of ours that
    // name them.
    auto claimed = [&]() -> std::optional<ClaimedCall> {
      auto call = lock.TakeBackCall(ctx, kUndoTimeout);
      if (!call) {
        stays("the claim on its name is not surely this create's", call.error());
        return std::nullopt;
      }
      return std::move(*call);
    };
    if (!relation_repo_) return stays("no relation repository", entity::ServerInternalError);
    // Our rows, the statements that remove them, which the check runs and rolls back and the end
    // of the take-back runs again.
    auto remove_rows = [&](const Context& local, repository::ApplicationAuthorizationRepository& repo,
                           repository::ApplicationRelationRepository& rel, std::string& why) -> Status {
      if (made.grants) {
        why = "its grant rows cannot be removed";
        if (auto st = rel.BatchRemoveApiInterfaceFromApplication(local, id, dto.ApiInterfaceIds); !st) return st;
      }
      if (made.relation) {
        why = "its role relation row cannot be removed";
        if (auto st = rel.DeleteApplicationRoleRelation(local, id, made.role_id); !st) return st;
      }
      if (made.row) {
        why = "its row cannot be removed";
        if (auto st = repo.DeleteApplication(local, {id}); !st) return st;
      }
      return {};
    };
    // What rows other than ours point at the records is read, once ours are removed, in one
    // transaction under the claims that stores nothing: another application's row may hold the
    // application this create took over, and its relation the role. Our rows go only once the
    // backend's records are gone, so that a take-back cut short (the process ends) leaves each
    // record with the row that names it.
    bool row = false;
    std::optional<std::string> role;
    std::vector<std::string> grants;
    std::string why = "what was stored is unknown";
    {
      // On its own budget, within the claim: the rows are read only while no other create may hold
      // the name.
      auto within = claimed();
      if (!within) return;
      const Context& local = **within;
      auto read = lock.Try(local, [&](const std::shared_ptr<framework::database::ExtContext>& ext) -> Status {
        auto repo = repo_->UseTransaction(ext);
        auto rel = relation_repo_->UseTransaction(ext);
        if (auto st = remove_rows(local, *repo, *rel, why); !st) return st;
        why = "its row cannot be read";
        auto has = repo->HasApplication(local, id);
        if (!has) return Fail(has.error());
        row = *has;
        why = "its role relation cannot be read";
        auto held = rel->GetRoleByApplicationId(local, id);
        if (!held && !held.error().Is(entity::RoleIsNotFound)) return Fail(held.error());
        if (held) role = *held;
        why = "its grants cannot be read";
        auto granted = rel->GetApiInterfaceByApplicationId(local, id);
        if (!granted) return Fail(granted.error());
        grants = std::move(*granted);
        return {};
      });
      if (!read) return stays(why, read.error());
    }
    const bool role_held = role && *role == made.role_id;
    const bool app_held = row || role || !grants.empty();

    if (made.grants && grants.empty() && perm_client_) {
      authzpb::BatchRemoveResourcePermissionRequest req;
      for (const auto& api : dto.ApiInterfaceIds) req.add_resource_ids(api);
      req.add_entity_ids(made.role_id);
      req.set_auth_space_id(auth_space_id_);
      req.set_delete_by(std::to_string(dto.CreateByUserId));
      auto call = claimed();
      if (!call) return;
      if (auto r = SendRemoval(RemovalKind::kApplication,
                               [&] { return perm_client_->BatchRemoveResourcePermission(**call, req); });
          !r)
        failed("resourcePermissionServiceClient.BatchRemoveResourcePermission", r.error());
    }
    if (made.relation && !role_held && role_rel_client_) {
      authzpb::DeleteRoleAppRelRequest rel;
      rel.set_role_id(made.role_id);
      rel.add_app_ids(id);
      rel.set_auth_space_id(auth_space_id_);
      auto call = claimed();
      if (!call) return;
      if (auto r = SendRemoval(RemovalKind::kApplication, [&] { return role_rel_client_->DeleteRoleAppRel(**call, rel); });
          !r)
        failed("roleEntityRelationServiceClient.DeleteRoleAppRel", r.error());
    }
    // A role left in place keeps its application, so that the next create of the name takes both over.
    bool role_stays = false;
    if (made.role && !role_held && role_client_) {
      authzpb::DeleteRoleRequest del;
      del.set_id(made.role_id);
      del.set_auth_space_id(auth_space_id_);
      del.set_delete_by(std::to_string(dto.CreateByUserId));
      auto call = claimed();
      if (!call) return;
      if (auto r = SendRemoval(RemovalKind::kApplication, [&] { return role_client_->DeleteRole(**call, del); }); !r) {
        failed("roleServiceClient.DeleteRole", r.error());
        role_stays = true;
      }
    }
    // An application goes only when no role coded with it stays: when this create made none, such a
    // role is one another create left with it (or its own call made late), for the next create of
    // the name to take both over.
    if (made.app && !app_held && !role_stays && !made.role)
      role_stays = RoleOfApplicationStays(*OwnDeadline(ctx, kUndoTimeout), log, dto, id);
    if (made.app && !app_held && role_stays) {
      log.Error("undo create application " + id + ": the application stays with its role, for the next create of " +
                "its name to take over");
    } else if (made.app && !app_held && app_client_) {
      appsvc::RemoveApplicationRequest del;
      del.set_id(id);
      auto call = claimed();
      if (!call) return;
      if (auto r = SendRemoval(RemovalKind::kApplication, [&] { return app_client_->RemoveApplication(**call, del); });
          !r)
        failed("applicationClient.RemoveApplication", r.error());
    }
    if (!made.grants && !made.relation && !made.row) return;
    auto within = claimed();
    if (!within) return;
    const Context& local = **within;
    auto removed = lock.Write(local, [&](const std::shared_ptr<framework::database::ExtContext>& ext) -> Status {
      return remove_rows(local, *repo_->UseTransaction(ext), *relation_repo_->UseTransaction(ext), why);
    }, WriteLength::kShort);
    if (!removed) log.Error("undo create application " + id + ": its rows stay, " + why + ", err:" + removed.error().Text());
  }

  // Whether a role coded with the application is there (or cannot be looked up): the application
  // then stays with it.
  bool RoleOfApplicationStays(const Context& undo, const framework::logger::OperationLog& log,
                              const entity::CreateApplicationDTO& dto, const std::string& app_id) {
    if (!role_client_) return false;
    authzpb::GetRoleRequest get;
    get.set_name(dto.Name);
    get.set_auth_space_id(auth_space_id_);
    auto role = role_client_->GetRole(undo, get);
    if (!role) {
      if (app_parser_.Parse(undo, role.error()).SubErrorCode() == authzpb::ErrRoleIsNotFound) return false;
      log.Error("undo create application " + app_id + ": its role cannot be looked up, err:" + role.error().Text());
      return true;
    }
    return role->has_role() && !role->role().id().empty() && role->role().code() == app_id;
  }

  // The application's id: a new one (`made` set), or the one of our own application that an
  // earlier attempt left. `unknown`: the call failed without saying whether it made one.
  Result<std::string> CreateBackendApplication(const Context& ctx, const framework::logger::OperationLog& log,
                                               CreationLock& lock, const entity::CreateApplicationDTO& dto,
                                               Made& done) {
    bool& made = done.app;
    bool& unknown = done.app_unknown;
    auto req = convert::EntityCreateApplication2Proto(&dto);
    req->set_type(kApplicationType);
    req->set_is_sso_enabled(false);
    done.app_sent = *req;
    if (log.DebugOn()) log.Debug("invoke applicationClient.CreateApplication, req:" + req->ShortDebugString());
    // The call runs to its answer even past the request's deadline, so that what it made is known.
    auto call = ClaimedCallOf(ctx, log, lock, kBackendCallTimeout);
    if (!call) return Fail(call.error());
    auto r = app_client_->CreateApplication(**call, *req);
    if (r) {
      if (log.DebugOn())
        log.Debug("invoke applicationClient.CreateApplication success,createAppResp:" + r->ShortDebugString());
      // The id names the application everywhere: without one nothing can be stored, nor removed.
      if (r->application().id().empty()) {
        log.Error("invoke applicationClient.CreateApplication answered no application id");
        return Fail(entity::ServerInternalError);
      }
      made = true;
      return r->application().id();
    }
    unknown = BackendOutcomeUnknown(r.error());
    auto parsed = app_parser_.Parse(ctx, r.error());
    log.Error("invoke applicationClient.CreateApplication failed, " + ErrLine(parsed));
    if (parsed.SubErrorCode() != authzpb::ErrApplicationAlreadyExists) {
      log.Error("invoke applicationClient.CreateApplication failed, just return error");
      return Fail(ParseAuthorizationProtoErr(ctx, app_parser_, r.error(), log.Logger()));
    }
    log.Debug("invoke applicationClient.CreateApplication failed, already exist ,just ignore create, go on...");
    appsvc::GetApplicationByAppNameRequest get;
    get.set_app_name(dto.Name);
    auto existing = app_client_->GetApplicationByAppName(ctx, get);
    if (!existing) return Fail(ParseAuthorizationProtoErr(ctx, app_parser_, existing.error(), log.Logger()));
    // Only an application that an earlier create of ours left, exactly as this create asks for it,
    // is taken over; any other keeps its secret.
    if (!existing->has_application() || !ApplicationAsSent(existing->application(), *req, Creator::AnyUserOfOurs)) {
      log.Error("the application of that name in the backend is not one this create would make, create_by:" +
                existing->application().create_by());
      return Fail(entity::ApplicationAlreadyExist);
    }
    if (existing->application().id().empty()) {
      log.Error("invoke applicationClient.GetApplicationByAppName answered no application id");
      return Fail(entity::ServerInternalError);
    }
    return existing->application().id();
  }

  Result<authzpb::Role> CreateRole(const Context& ctx, const framework::logger::OperationLog& log, CreationLock& lock,
                                   const entity::CreateApplicationDTO& dto, const std::string& app_id,
                                   const std::optional<google::protobuf::Timestamp>& expire, Made& done) {
    bool& made = done.role;
    bool& unknown = done.role_unknown;
    authzpb::CreateRoleRequest req;
    req.set_name(dto.Name);
    req.set_code(app_id);
    req.set_auth_space_id(auth_space_id_);
    req.set_description(dto.Comment);
    if (expire) *req.mutable_enable_until() = *expire;
    req.set_create_by(std::to_string(dto.CreateByUserId));
    done.role_sent = req;
    if (log.DebugOn()) log.Debug("invoke roleServiceClient.CreateRole, req:" + req.ShortDebugString());
    auto call = ClaimedCallOf(ctx, log, lock, kBackendCallTimeout);
    if (!call) return Fail(call.error());
    auto r = role_client_->CreateRole(**call, req);
    if (r) {
      // The role is granted the interfaces and related to the application by its id.
      if (r->role().id().empty()) {
        log.Error("invoke roleServiceClient.CreateRole answered no role id");
        return Fail(entity::ServerInternalError);
      }
      made = true;
      return r->role();
    }
    unknown = BackendOutcomeUnknown(r.error());
    auto parsed = app_parser_.Parse(ctx, r.error());
    log.Error("invoke roleServiceClient.CreateRole failed, " + ErrLine(parsed));
    if (parsed.SubErrorCode() != authzpb::ErrRoleAlreadyExists) {
      log.Error("invoke roleServiceClient.CreateRole failed,just return err");
      return Fail(ParseAuthorizationProtoErr(ctx, app_parser_, r.error(), log.Logger()));
    }
    authzpb::GetRoleRequest get;
    get.set_name(dto.Name);
    get.set_auth_space_id(auth_space_id_);
    auto existing = role_client_->GetRole(ctx, get);
    if (!existing) return Fail(ParseAuthorizationProtoErr(ctx, app_parser_, existing.error(), log.Logger()));
    // Only the role of this very application is taken over.
    if (!existing->has_role() || existing->role().code() != app_id) {
      log.Error("the role of that name in the backend does not belong to application " + app_id);
      return Fail(entity::RoleAlreadyExists);
    }
    if (existing->role().id().empty()) {
      log.Error("invoke roleServiceClient.GetRole answered no role id");
      return Fail(entity::ServerInternalError);
    }
    log.Debug("invoke roleServiceClient.CreateRole failed, role already exist, just ignore create...");
    return existing->role();
  }

  template <class Client, class Parse>
  void PingOne(const Context& ctx, const framework::logger::OperationLog& log, const char* name, const Client& client, Parse&& parse) {
    if (!client) return;
    auto r = client->Version(ctx, google::protobuf::Empty());
    if (!r) {
      auto code = parse(r.error());
      log.Error(fmt::format("invoke {}.Version failed, err:{} parseErr:{}", name, r.error().Text(), code.Err().Text()));
      return;
    }
    if (log.DebugOn()) log.Debug(fmt::format("invoke {}.Version success, resp:{}", name, r->ShortDebugString()));
  }

  void pingRpcClient() {
    Context base;
    framework::logger::OperationLog log(base, "pingRpcClient");
    log.Debug("do pingRpcClient...");
    auto timeout = crontab_ ? crontab_->Timeout : std::chrono::nanoseconds(0);
    if (timeout <= std::chrono::nanoseconds(0)) timeout = std::chrono::seconds(9);
    framework::context::CancelFunc cancel;
    Context ctx = base.WithTimeout(std::chrono::duration_cast<framework::context::Clock::duration>(timeout), &cancel);
    auto authz = [&](const Error& e) { return ParseAuthorizationProtoErr(ctx, app_parser_, e, log.Logger()); };
    PingOne(ctx, log, "applicationClient", app_client_, authz);
    PingOne(ctx, log, "roleServiceClient", role_client_, authz);
    PingOne(ctx, log, "roleEntityRelationServiceClient", role_rel_client_, authz);
    PingOne(ctx, log, "resourcePermissionServiceClient", perm_client_, authz);
    PingOne(ctx, log, "quillServerClient", quill_client_,
            [&](const Error& e) { return ParseQuillServerProtoErr(ctx, quill_parser_, e, log.Logger()); });
    PingOne(ctx, log, "kerberosUserServiceClient", krb5_client_,
            [&](const Error& e) { return ParseKrb5ProtoErr(ctx, krb5_parser_, e, log.Logger()); });
    if (cancel) cancel();
  }

  std::shared_ptr<framework::timewheel::TimeWheel> timewheel_;
  std::shared_ptr<repository::ApplicationAuthorizationRepository> repo_;
  std::shared_ptr<dependent_service::application::ApplicationServiceClient> app_client_;
  AuthorizationErrorParser app_parser_;
  std::shared_ptr<dependent_service::authorization::RoleServiceClient> role_client_;
  std::shared_ptr<dependent_service::authorization::RoleEntityRelationServiceClient> role_rel_client_;
  std::shared_ptr<dependent_service::authorization::ResourcePermissionServiceClient> perm_client_;
  std::shared_ptr<dependent_service::authorization::QuillServerClient> quill_client_;
  QuillServerErrorParser quill_parser_;
  std::shared_ptr<dependent_service::krb5::KerberosUserServiceClient> krb5_client_;
  Krb5ErrorParser krb5_parser_;
  std::shared_ptr<ApplicationRelationService> relations_;
  std::shared_ptr<repository::ApplicationRelationRepository> relation_repo_;
  std::string auth_space_id_;
  std::optional<CrontabConfig> crontab_;
  std::shared_ptr<CreationLocks> creation_locks_;
  std::shared_ptr<PingScheduler> ping_;
  // Last: it goes first, waiting for the take-backs that use the rest.
  std::shared_ptr<TakeBacks> take_backs_ = std::make_shared<TakeBacks>();
};

}  // namespace

Result<std::shared_ptr<ApplicationAuthorizationService>> NewApplicationAuthorizationService(
    std::shared_ptr<framework::idgen::IDGenerator>, std::shared_ptr<framework::pool::Pool>,
    std::shared_ptr<framework::timewheel::TimeWheel> timewheel,
    std::shared_ptr<repository::ApplicationAuthorizationRepository> application_repo,
    std::shared_ptr<dependent_service::application::ApplicationServiceClient> application_client,
    AuthorizationErrorParser application_err_parser,
    std::shared_ptr<dependent_service::authorization::RoleServiceClient> role_client,
    std::shared_ptr<dependent_service::authorization::RoleEntityRelationServiceClient> role_entity_relation_client,
    std::shared_ptr<dependent_service::authorization::ResourcePermissionServiceClient> resource_permission_client,
    std::shared_ptr<dependent_service::authorization::QuillServerClient> quill_server_client,
    QuillServerErrorParser quill_server_err_parser,
    std::shared_ptr<dependent_service::krb5::KerberosUserServiceClient> krb5_client, Krb5ErrorParser krb5_err_parser,
    std::shared_ptr<ApplicationRelationService> relation_service, std::shared_ptr<repository::ApiInterfaceRepository>,
    std::shared_ptr<repository::ApplicationRelationRepository> relation_repo, std::string auth_space_id, int64_t,
    std::string,
    std::optional<CrontabConfig> crontab, std::shared_ptr<framework::database::DB> db) {
  auto svc = std::make_shared<ApplicationAuthorizationServiceImpl>(
      std::move(timewheel), std::move(application_repo), std::move(application_client), application_err_parser,
      std::move(role_client), std::move(role_entity_relation_client), std::move(resource_permission_client),
      std::move(quill_server_client), quill_server_err_parser, std::move(krb5_client), krb5_err_parser,
      std::move(relation_service), std::move(relation_repo), std::move(auth_space_id), crontab, std::move(db));
  if (crontab && crontab->Enable) {
    if (auto st = svc->StartPing(); !st) return Fail(st.error());
  }
  return std::shared_ptr<ApplicationAuthorizationService>(std::move(svc));
}

}  // namespace velk::service
