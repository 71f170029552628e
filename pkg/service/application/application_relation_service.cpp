/*
 * Carries out the changes to interface groups, application grants and application roles: backend
 * requests are built and sent first, and the matching relation rows are written only once the
 * backend has accepted them. Grants belong to the application's role, so adding or removing them
 * starts by reading the role id from the local row. Backend errors are turned into entity codes by
 * the shared parser, and two of these codes, both for objects that exist already, let a create go
 * on. Repository calls run through Step, which logs them, and the rows of the two create paths
 * also through Write, which can hand them to a writer set by UseWriter.
 */
#include "pkg/service/application/application_relation_service.h"

#include <algorithm>
#include <string>
#include <utility>

#include "api/torv/svc/authorization/authorization.pb.h"
#include "api/torv/svc/authorization/resource_permission.pb.h"
#include "api/torv/svc/authorization/role.pb.h"
#include "api/torv/svc/authorization/role_entity_rel.pb.h"
#include "framework/record/log.h"
#include "pkg/dependent_service/authorization/clients.h"
#include "pkg/entity/application.h"
#include "pkg/entity/error_code.h"
#include "pkg/repository/application/api_interface_repository.h"
#include "pkg/repository/application/application_relation_repository.h"
#include "framework/logger/operation_log.h"
#include "pkg/service/convert_error/convert_error.h"

namespace velk::service {
namespace {

namespace lg = framework::logger;
namespace rec = framework::record;
namespace authz = dependent_service::authorization;
namespace pb = brel::svc::authorization;
using entity::ModifyApplicationApiInterface;

// Joins the ids with spaces inside brackets for the debug log: a and b give [a b], an empty list
// gives []. The ids are not escaped, so the text is for reading and not for parsing back.
std::string IdsText(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ' ';
    out += ids[i];
  }
  return out + "]";
}

// The record as JSON for the logs.
std::string DtoText(const ModifyApplicationApiInterface& dto) {
  // The JSON is put together by hand, so the strings go through ToLogJson; UserId is a plain
  // number and needs no such step.
  std::string out = "{\"ApplicationId\":" + rec::ToLogJson(dto.ApplicationId) + ",\"ApiInterfaceIds\":[";
  for (size_t i = 0; i < dto.ApiInterfaceIds.size(); ++i) {
    if (i > 0) out += ',';
    out += rec::ToLogJson(dto.ApiInterfaceIds[i]);
  }
  return out + "],\"UserId\":" + std::to_string(dto.UserId) + "}";
}

// Holds shared pointers to its repositories and clients, any of which may be null: they are tested
// before use, and a missing one gives ServerInternalError instead of a crash. Its methods assign
// no member after construction; the one exception is writer_, which UseWriter sets on a fresh copy
// before handing it out.
class ApplicationRelationServiceImpl final : public ApplicationRelationService {
 public:
  ApplicationRelationServiceImpl(std::shared_ptr<repository::ApplicationRelationRepository> relation_repo,
                                 std::shared_ptr<authz::RoleServiceClient> role_client,
                                 std::shared_ptr<authz::RoleEntityRelationServiceClient> role_entity_relation_client,
                                 std::shared_ptr<authz::ResourcePermissionServiceClient> resource_permission_client,
                                 std::string auth_space_id,
                                 std::shared_ptr<repository::ApiInterfaceRepository> api_interface_repo)
      : relation_repo_(std::move(relation_repo)),
        role_client_(std::move(role_client)),
        role_entity_relation_client_(std::move(role_entity_relation_client)),
        resource_permission_client_(std::move(resource_permission_client)),
        auth_space_id_(std::move(auth_space_id)),
        api_interface_repo_(std::move(api_interface_repo)) {}

  // ---- interface groups ----

  Status BatchAddApiInterfaceToGroup(const Context& ctx, const std::string& group_id,
                                     const std::vector<std::string>& ids) override {
    framework::logger::OperationLog log(ctx, "BatchAddApiInterfaceToGroup", {lg::String("groupId", group_id)});
    // The group is looked up before the write, so a missing group comes back as the lookup's own
    // error and no relation row is touched. The other group methods start the same way.
    if (auto st = CheckGroup(ctx, log, group_id); !st) return st;
    return Step(log, "BatchAddApiInterfaceToGroupRequest",
                [&] { return relation_repo_->BatchAddApiInterfaceToGroupRequest(ctx, group_id, ids); });
  }

  Status BatchRemoveApiInterfaceFromGroup(const Context& ctx, const std::string& group_id,
                                          const std::vector<std::string>& ids) override {
    framework::logger::OperationLog log(ctx, "BatchRemoveApiInterfaceFromGroup", {lg::String("groupId", group_id)});
    if (auto st = CheckGroup(ctx, log, group_id); !st) return st;
    return Step(log, "BatchRemoveApiInterfaceFromGroup",
                [&] { return relation_repo_->BatchRemoveApiInterfaceFromGroup(ctx, group_id, ids); });
  }

  Status UpdateGroupApiInterface(const Context& ctx, const std::string& group_id,
                                 const std::vector<std::string>& ids) override {
    framework::logger::OperationLog log(ctx, "UpdateGroupApiInterface", {lg::String("groupId", group_id)});
    if (auto st = CheckGroup(ctx, log, group_id); !st) return st;
    return Step(log, "UpdateGroupApiInterface",
                [&] { return relation_repo_->UpdateGroupApiInterface(ctx, group_id, ids); });
  }

  Result<std::vector<std::string>> GetApiInterfaceByGroupId(const Context& ctx, const std::string& group_id) override {
    framework::logger::OperationLog log(ctx, "GetApiInterfaceByGroupId", {lg::String("groupId", group_id)});
    // The error is wrapped anew because CheckGroup returns a Status while this method returns a
    // list; the code itself stays the same.
    if (auto st = CheckGroup(ctx, log, group_id); !st) return Fail(st.error());
    return Step(log, "GetApiInterfaceByGroupId", [&] { return relation_repo_->GetApiInterfaceByGroupId(ctx, group_id); });
  }

  // ---- interfaces granted to an application ----

  Status BatchAddApiInterfaceToApplication(const Context& ctx, const ModifyApplicationApiInterface& dto) override {
    framework::logger::OperationLog log(ctx, "BatchAddApiInterfaceToApplication",
                   {lg::String("applicationId", dto.ApplicationId), lg::Int("createByUserId", dto.UserId)});
    if (log.DebugOn()) log.Debug("do BatchAddApiInterfaceToApplication, dto:" + DtoText(dto));
    // The role id comes from the local row. Without it there is no entity to grant to, so the
    // method ends before any backend call.
    auto role = GetRoleByApplicationId(ctx, dto.ApplicationId);
    if (!role) return Fail(role.error());

    pb::BatchCreateResourcePermissionRequest req;
    // One entry per listed id, all for the same role: ids a and b with role r give the pairs (a,
    // r) and (b, r). An id listed twice gives two entries.
    for (const auto& id : dto.ApiInterfaceIds) {
      auto* p = req.add_resource_permissions();
      p->set_auth_space_id(auth_space_id_);
      p->set_resource_id(id);
      p->set_entity_id(*role);
      // The entity is the role, not the application; the type has to match the id set above it.
      p->set_entity_type(pb::RoleType);
      p->set_effect(pb::Allow);
    }
    if (log.DebugOn())
      log.Debug("invoke resourcePermissionServiceClient.BatchCreateResourcePermission, req:" + req.ShortDebugString());
    // Tested before anything is written, so a missing client leaves both the backend and the local
    // rows as they were.
    if (!resource_permission_client_) return Fail(entity::ServerInternalError);
    if (auto reply = resource_permission_client_->BatchCreateResourcePermission(ctx, req); !reply) {
      auto code = ParseAuthorizationProtoErr(ctx, parser_, reply.error(), log.Logger());
      // An existing permission does not end the call, so a repeat can still write the local rows.
      // If a first attempt made the permissions but failed on the rows, the second gets this code
      // here and goes on to the rows. With any other code the rows stay unwritten.
      if (code != entity::ResourcePermissionAlreadyExists) {
        log.Error("invoke resourcePermissionServiceClient.BatchCreateResourcePermission failed,just return err");
        return Fail(code);
      }
      log.Debug("ResourcePermission already exist, just ignore create...");
    }
    return Step(log, "BatchAddApiInterfaceToApplicationRequest", [&] {
      // Goes through Write, so that a copy made by UseWriter can place these rows where its caller
      // wants them, for instance beside other writes of its own.
      return Write([&](repository::ApplicationRelationRepository& repo) {
        return repo.BatchAddApiInterfaceToApplicationRequest(ctx, dto.ApplicationId, dto.ApiInterfaceIds);
      });
    });
  }

  Status BatchRemoveApiInterfaceFromApplication(const Context& ctx, const ModifyApplicationApiInterface& dto) override {
    framework::logger::OperationLog log(ctx, "BatchRemoveApiInterfaceFromApplication",
                   {lg::String("applicationId", dto.ApplicationId), lg::Int("deleteByUserId", dto.UserId)});
    if (log.DebugOn()) log.Debug("do BatchRemoveApiInterfaceFromApplication, dto:" + DtoText(dto));
    auto role = GetRoleByApplicationId(ctx, dto.ApplicationId);
    if (!role) return Fail(role.error());

    pb::BatchRemoveResourcePermissionRequest req;
    // Unlike the grant request, which pairs each interface with the role, this one carries two
    // lists: all the interface ids and the single role id.
    for (const auto& id : dto.ApiInterfaceIds) req.add_resource_ids(id);
    req.add_entity_ids(*role);
    req.set_auth_space_id(auth_space_id_);
    req.set_delete_by(std::to_string(dto.UserId));
    if (log.DebugOn())
      log.Debug("invoke resourcePermissionServiceClient.BatchRemoveResourcePermission, req:" + req.ShortDebugString());
    if (!resource_permission_client_) return Fail(entity::ServerInternalError);
    // Any backend error ends the call here, with no code let through as on the adding side. The
    // local rows then remain and still list the grants, so a later UpdateApplicationApiInterface
    // finds them again and can retry.
    if (auto reply = resource_permission_client_->BatchRemoveResourcePermission(ctx, req); !reply)
      return Fail(ParseAuthorizationProtoErr(ctx, parser_, reply.error(), log.Logger()));
    // Uses relation_repo_ directly and not Write: a writer set by UseWriter receives added rows,
    // not this removal.
    return Step(log, "BatchRemoveApiInterfaceFromApplication", [&] {
      return relation_repo_->BatchRemoveApiInterfaceFromApplication(ctx, dto.ApplicationId, dto.ApiInterfaceIds);
    });
  }

  Status UpdateApplicationApiInterface(const Context& ctx, const ModifyApplicationApiInterface& dto) override {
    framework::logger::OperationLog log(ctx, "UpdateApplicationApiInterface",
                   {lg::String("applicationId", dto.ApplicationId), lg::Raw("dto", DtoText(dto))});
    // The comparison starts from the local rows; the backend is not asked what it holds.
    auto current = GetApiInterfaceByApplicationId(ctx, dto.ApplicationId);
    if (!current) return Fail(current.error());
    auto in = [](const std::vector<std::string>& v, const std::string& id) {
      return std::find(v.begin(), v.end(), id) != v.end();
    };
    // Worked example: with a, b and c granted and b and d wanted, added becomes d and removed
    // becomes a and c, while b is left alone. An empty wanted list puts every granted id into
    // removed.
    ModifyApplicationApiInterface added{dto.ApplicationId, {}, dto.UserId};
    for (const auto& id : dto.ApiInterfaceIds)
      if (!in(*current, id)) added.ApiInterfaceIds.push_back(id);
    ModifyApplicationApiInterface removed{dto.ApplicationId, {}, dto.UserId};
    for (const auto& id : *current)
      if (!in(dto.ApiInterfaceIds, id)) removed.ApiInterfaceIds.push_back(id);
    if (log.DebugOn()) {
      log.Debug("update apolication apiinterfaces, createdIds:" + IdsText(added.ApiInterfaceIds));
      log.Debug("update apolication apiinterfaces, deleteIds:" + IdsText(removed.ApiInterfaceIds));
    }
    // Additions go first, so when they fail nothing has been withdrawn yet. When the removal below
    // fails, the new grants stay. Empty lists are skipped, which also saves the role lookup: with
    // nothing to change, an application without a role still succeeds.
    if (!added.ApiInterfaceIds.empty()) {
      if (auto st = BatchAddApiInterfaceToApplication(ctx, added); !st) {
        log.Error("invoke BatchAddApiInterfaceToApplicationRequest failed, err:" + st.error().Text());
        return st;
      }
    }
    if (!removed.ApiInterfaceIds.empty()) {
      if (auto st = BatchRemoveApiInterfaceFromApplication(ctx, removed); !st) {
        log.Error("invoke BatchRemoveApiInterfaceFromApplication failed, err:" + st.error().Text());
        return st;
      }
    }
    return {};
  }

  // Reads the local rows only. UpdateApplicationApiInterface takes this result as the granted set
  // it compares with.
  Result<std::vector<std::string>> GetApiInterfaceByApplicationId(const Context& ctx,
                                                                  const std::string& application_id) override {
    framework::logger::OperationLog log(ctx, "GetApiInterfaceByApplicationId", {lg::String("applicationId", application_id)});
    return Step(log, "GetApiInterfaceByApplicationId",
                [&] { return relation_repo_->GetApiInterfaceByApplicationId(ctx, application_id); });
  }

  Result<std::vector<std::string>> GetApplicationByApiInterfaceId(const Context& ctx,
                                                                  const std::string& api_interface_id) override {
    framework::logger::OperationLog log(ctx, "GetApplicationByApiInterfaceId", {lg::String("apiInterfaceId", api_interface_id)});
    return Step(log, "GetApplicationByApiInterfaceId",
                [&] { return relation_repo_->GetApplicationByApiInterfaceId(ctx, api_interface_id); });
  }

  // ---- the role of an application ----

  Status CreateApplicationRoleRelation(const Context& ctx, const std::string& application_id,
                                       const std::string& role_id, int64_t create_by_user_id) override {
    framework::logger::OperationLog log(ctx, "CreateApplicationRoleRelation",
                   {lg::String("applicationId", application_id), lg::String("roleId", role_id),
                    lg::Int("createByUserId", create_by_user_id)});
    // The backend relation ties the role to the application within the authorization space; the
    // user id is sent as decimal text.
    pb::CreateRoleAppRelRequest req;
    req.set_role_id(role_id);
    req.set_auth_space_id(auth_space_id_);
    req.set_app_id(application_id);
    req.set_create_by(std::to_string(create_by_user_id));
    if (log.DebugOn()) log.Debug("invoke roleEntityRelationServiceClient.CreateRoleAppRel, req:" + req.ShortDebugString());
    if (!role_entity_relation_client_) return Fail(entity::ServerInternalError);
    if (auto reply = role_entity_relation_client_->CreateRoleAppRel(ctx, req); !reply) {
      auto code = ParseAuthorizationProtoErr(ctx, parser_, reply.error(), log.Logger());
      // A relation that exists already is no failure, so a repeat after a failed row write passes
      // this point and reaches the local row. Other codes end the call before the row is written.
      if (code != entity::RoleApplicationIdRelAlreadyExists) {
        log.Error("invoke roleEntityRelationServiceClient.CreateRoleAppRel failed, just return err:" + code.Text());
        return Fail(code);
      }
      log.Debug("RoleApplicationIdRelAlreadyExists, just ignore create...");
    }
    // The row is written last and through Write, so a writer set by UseWriter decides where it
    // goes.
    return Step(log, "CreateApplicationRoleRelation", [&] {
      return Write([&](repository::ApplicationRelationRepository& repo) {
        return repo.CreateApplicationRoleRelation(ctx, application_id, role_id);
      });
    });
  }

  Status DeleteApplicationRoleRelation(const Context& ctx, const std::string& application_id,
                                       const std::string& role_id, int64_t delete_by_user_id) override {
    framework::logger::OperationLog log(ctx, "DeleteApplicationRoleRelation",
                   {lg::String("applicationId", application_id), lg::String("roleId", role_id),
                    lg::Int("deleteByUserId", delete_by_user_id)});
    // The role id is taken from the caller and not checked against the application's local row.
    pb::DeleteRoleRequest del;
    del.set_id(role_id);
    del.set_auth_space_id(auth_space_id_);
    del.set_delete_by(std::to_string(delete_by_user_id));
    if (log.DebugOn()) log.Debug("invoke roleServiceClient.DeleteRole, req:" + del.ShortDebugString());
    // Both clients are tested before the first call. Were the second tested only when needed, a
    // missing one would show after the role had been deleted.
    if (!role_client_ || !role_entity_relation_client_) return Fail(entity::ServerInternalError);
    // A failure here leaves the relation and the local row in place, so the role id can still be
    // read for another attempt.
    if (auto reply = role_client_->DeleteRole(ctx, del); !reply)
      return Fail(ParseAuthorizationProtoErr(ctx, parser_, reply.error(), log.Logger()));

    pb::DeleteRoleAppRelRequest rel;
    rel.set_role_id(role_id);
    // The request takes a list of applications; only this one is named.
    rel.add_app_ids(application_id);
    rel.set_auth_space_id(auth_space_id_);
    if (log.DebugOn()) log.Debug("invoke roleEntityRelationServiceClient.DeleteRoleAppRel, req:" + rel.ShortDebugString());
    if (auto reply = role_entity_relation_client_->DeleteRoleAppRel(ctx, rel); !reply)
      return Fail(ParseAuthorizationProtoErr(ctx, parser_, reply.error(), log.Logger()));
    // The row goes last because it is what GetRoleByApplicationId reads: until both backend
    // deletions have succeeded, the role id stays available locally.
    return Step(log, "DeleteApplicationRoleRelation",
                [&] { return relation_repo_->DeleteApplicationRoleRelation(ctx, application_id, role_id); });
  }

  // Reads the local row only, without a backend call. Adding and removing grants both depend on
  // it, so the row must exist before interfaces can be granted.
  Result<std::string> GetRoleByApplicationId(const Context& ctx, const std::string& application_id) override {
    framework::logger::OperationLog log(ctx, "GetRoleByApplicationId", {lg::String("applicationId", application_id)});
    return Step(log, "GetRoleByApplicationId",
                [&] { return relation_repo_->GetRoleByApplicationId(ctx, application_id); });
  }

  std::shared_ptr<ApplicationRelationService> UseWriter(RelationWriter writer) const override {
    // The copy shares the repositories and clients with this object but has its own writer_, so
    // this object goes on writing directly. An empty writer gives a copy that writes directly too.
    auto copy = std::make_shared<ApplicationRelationServiceImpl>(*this);
    copy->writer_ = std::move(writer);
    return copy;
  }

 private:
  // Picks where a local write runs: through writer_ when one is set, otherwise on relation_repo_.
  // The steps passed in capture their caller's arguments by reference, so a writer must run the
  // step before it returns and must not keep it for later. The unchecked dereference relies on
  // Step having tested relation_repo_ first, so call this only from inside Step.
  Status Write(const std::function<Status(repository::ApplicationRelationRepository&)>& step) {
    if (writer_) return writer_(step);
    return step(*relation_repo_);
  }

  // The group must exist (300088 otherwise); the group itself is not used.
  Status CheckGroup(const Context& ctx, const framework::logger::OperationLog& log, const std::string& group_id) {
    // Only the lookup's success counts. A missing repository gives ServerInternalError, so it
    // cannot be mistaken for a missing group.
    if (!api_interface_repo_) return Fail(entity::ServerInternalError);
    if (auto g = api_interface_repo_->GetApiInterfaceGroup(ctx, group_id); !g) {
      log.Error("invoke apiInterfaceRepo.GetApiInterfaceGroup failed, err:" + g.error().Text());
      return Fail(g.error());
    }
    return {};
  }

  // One repository step, logged before, after and on failure; its result goes back unchanged.
  template <class Call>
  auto Step(const framework::logger::OperationLog& log, std::string_view op, Call&& call) -> decltype(call()) {
    // The return type is that of the call, so the same helper serves writes that return a Status
    // and reads that return a Result; Fail converts to either.
    std::string step = "invoke apiInterfaceRelationRepo." + std::string(op);
    log.Debug(step + "...");
    // Tested before the call runs, because the lambdas dereference the pointer without a test of
    // their own. It applies even where a writer would supply another repository.
    if (!relation_repo_) return Fail(entity::ServerInternalError);
    auto r = call();
    if (!r) {
      log.Error(step + " failed, err:" + r.error().Text());
      return r;
    }
    log.Debug(step + " success");
    return r;
  }

  std::shared_ptr<repository::ApplicationRelationRepository> relation_repo_;
  std::shared_ptr<authz::RoleServiceClient> role_client_;
  std::shared_ptr<authz::RoleEntityRelationServiceClient> role_entity_relation_client_;
  std::shared_ptr<authz::ResourcePermissionServiceClient> resource_permission_client_;
  // Turns backend errors into entity codes; the checks for objects that exist already compare
  // against its result.
  AuthorizationErrorParser parser_;
  std::string auth_space_id_;
  // Used by CheckGroup alone, so a null here affects the group methods and not grants or roles.
  std::shared_ptr<repository::ApiInterfaceRepository> api_interface_repo_;
  // Empty unless the object came from UseWriter; empty means Write goes straight to
  // relation_repo_.
  RelationWriter writer_;
};

}  // namespace

// Takes its arguments without checking them: a null repository or client shows only later, as
// ServerInternalError from the first method that needs it. The new service has no writer, so its
// local writes go directly to relation_repo.
std::shared_ptr<ApplicationRelationService> NewApplicationRelationService(
    std::shared_ptr<repository::ApplicationRelationRepository> relation_repo,
    std::shared_ptr<authz::RoleServiceClient> role_client,
    std::shared_ptr<authz::RoleEntityRelationServiceClient> role_entity_relation_client,
    std::shared_ptr<authz::ResourcePermissionServiceClient> resource_permission_client, std::string auth_space_id,
    std::shared_ptr<repository::ApiInterfaceRepository> api_interface_repo) {
  return std::make_shared<ApplicationRelationServiceImpl>(
      std::move(relation_repo), std::move(role_client), std::move(role_entity_relation_client),
      std::move(resource_permission_client), std::move(auth_space_id), std::move(api_interface_repo));
}

}  // namespace velk::service
