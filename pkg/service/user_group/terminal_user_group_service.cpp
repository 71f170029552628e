/*
 * Turns operations on terminal user groups into protobuf requests to the user backend and the
 * replies back into entities. Each method fills one request, makes one call through Client(), and
 * either logs and returns the call's error or converts the reply. Replies about a single group
 * pass through GroupOf, while the batch calls give a BatchResp that callers must look into. The
 * logger and the client are set at construction and not changed later, so no call depends on an
 * earlier one.
 */
#include "pkg/service/user_group/terminal_user_group_service.h"

#include <source_location>
#include <string_view>

#include "api/torv/svc/user/group.pb.h"
#include "framework/logger/logger.h"
#include "pkg/convert/batch.h"
#include "pkg/convert/user.h"
#include "pkg/dependent_service/user/clients.h"
#include "pkg/entity/batch_resp.h"
#include "pkg/entity/error_code.h"

namespace velk::service {
namespace {

namespace lg = framework::logger;
namespace upb = zel::svc::user;

using BatchResult = Result<std::shared_ptr<entity::BatchResp>>;

// The service's own lines: one logger, made once, bound to no request.
class ServiceLogger {
 public:
  ServiceLogger() : log_(lg::Default().With({lg::String("service", "termianlUserGroupService")})) {}
  bool DebugOn() const { return log_.Enabled(lg::Level::Debug); }
  void Debug(std::string_view msg) const { log_.Debug(msg); }
  // Tests the level first because ShortDebugString walks the whole message, which can be long for
  // a batch; with debug off no text is built.
  void DebugMsg(std::string_view prefix, const google::protobuf::Message& m) const {
    if (DebugOn()) log_.Debug(std::string(prefix) + m.ShortDebugString());
  }
  // A default argument is evaluated where the call is written, so where names the method that
  // failed and not this helper. Another helper put in between would have to pass its own caller's
  // location on.
  void Failed(std::string_view call, const Error& err,
              std::source_location where = std::source_location::current()) const {
    log_.Error("invoke terminalGroupClient." + std::string(call) + " failed:" + err.Text(), {lg::Caller(where)});
  }

 private:
  lg::Logger log_;
};

// A successful reply without its group is no group: the caller gets a failure, not an empty record.
Result<entity::TerminalUserGroup> GroupOf(bool has, const upb::Group& g) {
  // The flag is needed because protobuf reads an unset group as an empty default one, so g alone
  // cannot show that it is missing.
  if (!has) return Fail(Error::Wrap("user backend answered no group", entity::ServerInternalError));
  return *convert::ProtoUserGroup2Entity(&g);
}

class TerminalUserGroupServiceImpl final : public TerminalUserGroupService {
 public:
  explicit TerminalUserGroupServiceImpl(std::shared_ptr<dependent_service::user::GroupServiceClient> client)
      : terminalGroupClient_(std::move(client)) {}

  Result<entity::TerminalUserGroup> CreateUserGroup(const Context& ctx,
                                                    const entity::CreateTerminalUserGroupDTO& dto) override {
    log_.Debug("do create user group...");
    upb::CreateGroupRequest req;
    // release() gives up the new message and the request takes it over, deleting it with itself,
    // so nothing else may free it.
    req.set_allocated_group(convert::EntityCreateUserGroup2Proto(&dto).release());
    log_.DebugMsg("invoke terminalGroupClient.CreateUserGroup, req:", req);
    auto reply = Client().CreateGroup(ctx, req);
    if (!reply) {
      log_.Failed("CreateUserGroup", reply.error());
      return Fail(reply.error());
    }
    auto group = GroupOf(reply->has_group(), reply->group());
    // GroupOf can still refuse a reply that arrived, so success is logged only once a group is
    // there.
    if (group) log_.DebugMsg("invoke terminalGroupClient.CreateUserGroup success, resp:", reply->group());
    return group;
  }

  Result<std::pair<std::vector<entity::TerminalUserGroup>, int64_t>> ListUserGroupByFilter(
      const Context& ctx, const std::optional<entity::TerminalUserGroupFilter>&,
      const std::optional<entity::Paging>& paging) override {
    log_.Debug("do list groups...");
    upb::GetGroupsByConditionRequest req;
    // Without paging the request has no paging_config at all, which differs from one with offset 0
    // and limit 0.
    if (paging) {
      req.mutable_paging_config()->set_offset(paging->Offset);
      req.mutable_paging_config()->set_limit(paging->Limit);
    }
    log_.DebugMsg("invoke terminalGroupClient.GetGroupsByCondition, req:", req);
    auto reply = Client().GetGroupsByCondition(ctx, req);
    if (!reply) {
      log_.Failed("GetGroupsByCondition", reply.error());
      return Fail(reply.error());
    }
    std::vector<entity::TerminalUserGroup> groups;
    groups.reserve(reply->groups_size());
    for (const auto& g : reply->groups()) groups.push_back(*convert::ProtoUserGroup2Entity(&g));
    if (log_.DebugOn())
      log_.Debug("invoke terminalGroupClient.GetGroupsByCondition success, total:" + std::to_string(reply->total()));
    // The total is the backend's figure, not the length of the list: a page of 10 groups may come
    // with a total of 57.
    return std::pair{std::move(groups), static_cast<int64_t>(reply->total())};
  }

  BatchResult BatchCreateUserGroup(const Context& ctx,
                                   const std::vector<entity::CreateTerminalUserGroupDTO>& dtos) override {
    log_.Debug("do batch create user group...");
    upb::BatchCreateGroupsRequest req;
    // One message per dto, in the given order. That order matters below, where a result is tied to
    // its request by index. AddAllocated takes ownership of each message.
    for (const auto& dto : dtos)
      req.mutable_groups()->AddAllocated(convert::EntityCreateUserGroup2Proto(&dto).release());
    log_.DebugMsg("invoke terminalGroupClient.BatchCreateGroups, req:", req);
    auto reply = Client().BatchCreateGroups(ctx, req);
    if (!reply) {
      log_.Failed("BatchCreateGroups", reply.error());
      return Fail(reply.error());
    }
    log_.Debug("invoke terminalGroupClient.BatchCreateGroups success");
    // The results follow the requested groups in order; a refusal carries no group, so the
    // requested name keys it. The user backend's codes have no translation: a refusal is 300000.
    auto out = entity::NewBatchResp();
    for (int i = 0; i < reply->results_size(); ++i) {
      const auto& r = reply->results(i);
      // With a, b and c requested, a result at index 1 without a group gets the key b. The bound
      // check covers a reply with more results than requests: a surplus one without a group gets
      // an empty key.
      const std::string key = r.has_group() ? r.group().name() : (i < req.groups_size() ? req.groups(i).name() : "");
      // An error decides the outcome even when the result also holds a group, which then only
      // supplies the key. A result with neither counts as a success under the requested name.
      if (r.has_error()) {
        out->AddResult(key, Error::Wrap(r.error().ShortDebugString(), entity::ServerInternalError));
      } else {
        out->AddResult(key, Error{});
      }
    }
    // Refused groups do not fail the call; only a failed request does.
    return out;
  }

  BatchResult BatchDeletUserGroup(const Context& ctx, const std::vector<std::string>& ids) override {
    log_.Debug("do batch delete user group...");
    upb::BatchDeleteGroupsRequest req;
    for (const auto& id : ids) req.add_ids(id);
    log_.DebugMsg("invoke terminalGroupClient.BatchDeleteGroups, req:", req);
    auto reply = Client().BatchDeleteGroups(ctx, req);
    if (!reply) {
      log_.Failed("BatchDeleteGroups", reply.error());
      return Fail(reply.error());
    }
    log_.Debug("invoke terminalGroupClient.BatchDeleteGroups success");
    // The converter sees the reply alone, not the requested ids, so whatever names the single
    // results has to come from the reply.
    return convert::ProtoTransaUserGroupResp2BatchResp(&*reply);
  }

  Status DeleteUserGroup(const Context& ctx, const std::string& id) override {
    log_.Debug("do delete user group...");
    upb::DeleteGroupRequest req;
    req.set_id(id);
    log_.Debug("invoke terminalGroupClient.DeleteGroup, groupId:" + id);
    // The reply is kept only for the test, as a deletion has nothing to hand back.
    if (auto reply = Client().DeleteGroup(ctx, req); !reply) {
      log_.Failed("DeleteGroup", reply.error());
      return Fail(reply.error());
    }
    log_.Debug("invoke terminalGroupClient.DeleteGroup success");
    return {};
  }

  Result<entity::TerminalUserGroup> GetUserGroupById(const Context& ctx, const std::string& id) override {
    log_.Debug("do get user group...");
    upb::GetGroupRequest req;
    req.set_id(id);
    log_.DebugMsg("invoke terminalGroupClient.GetGroup, req:", req);
    auto reply = Client().GetGroup(ctx, req);
    if (!reply) {
      log_.Failed("GetGroup", reply.error());
      return Fail(reply.error());
    }
    log_.Debug("invoke terminalGroupClient.GetGroup success");
    // The success line above tells only that the backend answered; without a group in the reply
    // the caller still gets a failure.
    return GroupOf(reply->has_group(), reply->group());
  }

  Status UpdateUserGroup(const Context& ctx, const entity::UpdateTerminalUserGroupDTO& dto) override {
    log_.Debug("do update user group...");
    upb::UpdateGroupRequest req;
    req.set_id(dto.Id);
    // Both fields are set whatever they hold, so an empty Comment goes out as an empty
    // description. A caller who changes only one has to fill in the other too.
    req.mutable_update_group()->set_name(dto.Name);
    req.mutable_update_group()->set_description(dto.Comment);
    log_.DebugMsg("invoke terminalGroupClient.UpdateGroup, req:", req);
    if (auto reply = Client().UpdateGroup(ctx, req); !reply) {
      log_.Failed("UpdateGroup", reply.error());
      return Fail(reply.error());
    }
    log_.Debug("invoke terminalGroupClient.UpdateGroup success");
    return {};
  }

 private:
  // A service built without a client answers as a client without a connection does.
  const dependent_service::user::GroupServiceClient& Client() const {
    // Made on first use, which C++ guarantees to happen once even under concurrent calls, and then
    // shared by the services without a client. The methods can therefore use the reference without
    // a null test.
    static const auto none = dependent_service::user::NewGroupServiceClient(nullptr);
    return terminalGroupClient_ ? *terminalGroupClient_ : *none;
  }

  ServiceLogger log_;
  std::shared_ptr<dependent_service::user::GroupServiceClient> terminalGroupClient_;
};

}  // namespace

// A null client is accepted; Client() deals with it at each call.
std::shared_ptr<TerminalUserGroupService> NewTerminalUserGroupService(
    std::shared_ptr<dependent_service::user::GroupServiceClient> terminalGroupClient) {
  return std::make_shared<TerminalUserGroupServiceImpl>(std::move(terminalGroupClient));
}

}  // namespace velk::service
