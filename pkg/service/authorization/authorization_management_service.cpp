/*
 * Forwards the Linux command operations and the removal of a role to the terminal-user backend
 * over RPC. Each forwarded method builds a protobuf request, sends it through Stub(), and either
 * hands the error to the caller after logging it or turns the reply into entities. The remaining
 * operations of the interface answer with one fixed error and send nothing. The object holds only
 * its logger and the shared client, both set at construction, so the methods need no order of
 * calls. A null client is accepted: calls then fail one by one instead of crashing.
 */
#include "pkg/service/authorization/authorization_management_service.h"

#include <source_location>
#include <string_view>

#include "api/torv/svc/terminal_user/permission.pb.h"
#include "framework/logger/logger.h"
#include "pkg/convert/user.h"
#include "pkg/dependent_service/user/clients.h"

namespace velk::service {
namespace {

namespace lg = framework::logger;
namespace tupb = zel::svc::terminal_user;
using Client = dependent_service::user::TerminalUserPermissionRoleServiceClient;

// Built anew for each call. The operations that answer with it neither log nor touch the client,
// so a caller sees nothing but this error text.
Error Unimplemented() { return Error::New("unimplemented"); }

// Lives in the unnamed namespace, so the factory at the end is the only way to make one and
// callers depend on the interface alone.
class AuthorizationManagementServiceImpl final : public AuthorizationManagementService {
 public:
  // The service name is bound to the logger here once, so that the lines written through log_
  // carry it without naming it again.
  explicit AuthorizationManagementServiceImpl(std::shared_ptr<Client> client)
      : log_(lg::Default().With({lg::String("service", "authorizationManagementService")})),
        authorizationClient_(std::move(client)) {}

  // The user id is a number in the DTO but text in the request: 42 is sent as "42".
  Result<std::optional<entity::LinuxCommand>> CreateLinuxCommand(const Context& ctx,
                                                                 const entity::CreateLinuxCommandDTO& dto) override {
    log_.Debug("do auth create linuxCommand..");
    tupb::AddLinuxCommandRequest req;
    req.set_name(dto.Name);
    req.set_path(dto.Path);
    req.set_describe(dto.Comment);
    req.set_create_by_user_id(std::to_string(dto.CreateByUserId));
    DebugReq("AddLinuxCommand", req);
    auto reply = Stub().AddLinuxCommand(ctx, req);
    if (!reply) return Failed("AddLinuxCommand", reply.error());
    log_.Debug("invoke TerminalUserPermissionRoleServiceClient.AddLinuxCommand success");
    // An unset message field reads as a default instance in protobuf, so has_command() is asked
    // first; without it an answer lacking a command would look like a command with empty fields.
    // The null pointer stands for "none".
    return convert::ProtoLinuxCommand2Entity(reply->has_command() ? &reply->command() : nullptr);
  }

  Status DeleteLinuxCommand(const Context& ctx, uint64_t id) override {
    log_.Debug("do auth create DeleteLinuxCommand..");
    tupb::RemoveLinuxCommandRequest req;
    req.set_id(std::to_string(id));
    DebugReq("RemoveLinuxCommand", req);
    // Only success or failure matters here, so the reply lives no longer than the test and its
    // content is not read.
    if (auto reply = Stub().RemoveLinuxCommand(ctx, req); !reply) return Failed("RemoveLinuxCommand", reply.error());
    log_.Debug("invoke TerminalUserPermissionRoleServiceClient.RemoveLinuxCommand success");
    return {};
  }

  Status UpdateLinuxCommand(const Context& ctx, const entity::UpdateLinuxCommandDTO& dto) override {
    log_.Debug("do auth create UpdateLinuxCommand..");
    tupb::ModifyLinuxCommandRequest req;
    req.set_id(dto.Id);
    // Sent only when given: an update that carried none of them would change nothing.
    if (!dto.Name.empty()) req.mutable_name()->set_value(dto.Name);
    // mutable_path() by itself makes the field present, even if no text is set, so it must stay
    // behind the test. With Name "", Path "/bin/ls" and Comment "", the request carries the id,
    // the path and the updating user, and neither name nor describe.
    if (!dto.Path.empty()) req.mutable_path()->set_value(dto.Path);
    if (!dto.Comment.empty()) req.mutable_describe()->set_value(dto.Comment);
    req.set_update_by_user_id(std::to_string(dto.UpdateByUserId));
    DebugReq("ModifyLinuxCommand", req);
    if (auto reply = Stub().ModifyLinuxCommand(ctx, req); !reply) return Failed("ModifyLinuxCommand", reply.error());
    log_.Debug("invoke TerminalUserPermissionRoleServiceClient.ModifyLinuxCommand success");
    return {};
  }

  // Takes the id as text and sends it unchanged; it is not checked to be a number.
  Result<std::optional<entity::LinuxCommand>> GetLinuxCommandById(const Context& ctx, const std::string& id) override {
    log_.Debug("do auth create GetLinuxCommandById..");
    tupb::GetLinuxCommandRequest req;
    req.set_id(id);
    DebugReq("GetLinuxCommand", req);
    auto reply = Stub().GetLinuxCommand(ctx, req);
    if (!reply) return Failed("GetLinuxCommand", reply.error());
    return convert::ProtoLinuxCommand2Entity(reply->has_command() ? &reply->command() : nullptr);
  }

  ListOf<entity::LinuxCommand> ListLinuxCommandByFilter(const Context& ctx, const entity::LinuxCommandFilter& filter,
                                                        const entity::Paging&) override {
    log_.Debug("do auth create ListLinuxCommand ByFilter..");
    tupb::BatchGetLinuxCommandRequest req;
    // Ids go out as given, in their order and with duplicates kept; an empty filter sends a
    // request with no ids.
    for (const auto& id : filter.IdFilter) req.add_ids(id);
    auto reply = Stub().BatchGetLinuxCommand(ctx, req);
    if (!reply) return Failed("BatchGetLinuxCommand", reply.error());
    std::vector<entity::LinuxCommand> commands;
    commands.reserve(reply->commands_size());
    // The reply holds a map, whose iteration order is unspecified, so the order of the ids asked
    // for is lost. The key is dropped and only the command is kept.
    for (const auto& [key, c] : reply->commands()) commands.push_back(*convert::ProtoLinuxCommand2Entity(&c));
    log_.Info("ListLinuxCommand ByFilter success", {lg::Int("count", static_cast<int64_t>(commands.size()))});
    // Read before the vector is moved into the pair, as its size afterwards could not be relied
    // on. It counts what was found, not what was asked for: three ids of which two exist give 2.
    const auto total = static_cast<int64_t>(commands.size());
    return std::pair{std::move(commands), total};
  }

  Status DeleteRole(const Context& ctx, uint64_t id) override {
    log_.Debug("do delete user role..");
    tupb::RemoveUserRoleRequest req;
    req.set_id(std::to_string(id));
    // Writes its own line rather than using DebugReq, because it names the client differently in
    // the text; the level test serves the same end.
    if (log_.Enabled(lg::Level::Debug))
      log_.Debug("invoke terminalUserRolePermission.RemoveUserRole req:" + req.ShortDebugString());
    if (auto reply = Stub().RemoveUserRole(ctx, req); !reply) {
      // Logs the bare error text with no call name in front, unlike Failed.
      log_.Error(reply.error().Text(), {lg::Caller()});
      return Fail(reply.error());
    }
    log_.Info("success");
    return {};
  }

  // From here to the end of the public part, arguments are ignored and nothing is sent.
  Result<entity::Role> CreateRole(const Context&, const entity::CreateRoleDTO&) override {
    return Fail(Unimplemented());
  }
  Status UpdateRole(const Context&, const entity::UpdateRoleDTO&) override { return Fail(Unimplemented()); }
  Result<entity::Permission> CreatePermission(const Context&, const entity::CreatePermissionDTO&) override {
    return Fail(Unimplemented());
  }
  Status DeletePermission(const Context&, uint64_t) override { return Fail(Unimplemented()); }
  Status UpdatePermission(const Context&, const entity::UpdatePermissionDTO&) override { return Fail(Unimplemented()); }
  Result<entity::Permission> GetPermissionById(const Context&, const std::string&) override {
    return Fail(Unimplemented());
  }
  ListOf<entity::Permission> ListPermissionByFilter(const Context&, const entity::PermissionFilter&,
                                                    const entity::Paging&) override {
    return Fail(Unimplemented());
  }
  Result<entity::Role> GetRoleById(const Context&, const std::string&) override { return Fail(Unimplemented()); }
  ListOf<entity::Role> ListRoleByFilter(const Context&, const entity::RoleFilter&, const entity::Paging&) override {
    return Fail(Unimplemented());
  }
  Status UpdateUserRole(const Context&, const entity::UpdateUserRoleDTO&) override { return Fail(Unimplemented()); }
  Status BatchUpdateUserRole(const Context&, const std::vector<entity::UpdateUserRoleDTO>&) override {
    return Fail(Unimplemented());
  }
  ListOf<entity::Role> ListRolesByUserId(const Context&, const std::string&, const entity::Paging&) override {
    return Fail(Unimplemented());
  }
  Status BatchUpdateUserGroupRole(const Context&, const entity::UpdateUserGroupRoleDTO&) override {
    return Fail(Unimplemented());
  }
  ListOf<entity::Role> ListRolesByUserGroupId(const Context&, const std::string&, const entity::Paging&) override {
    return Fail(Unimplemented());
  }

 private:
  // A service built without a client answers as a client without a connection does.
  const Client& Stub() const {
    // Made on the first call that needs it, once even if several threads arrive together, and kept
    // until the program ends, so the reference returned stays valid after this method.
    static const auto none = dependent_service::user::NewTerminalUserPermissionRoleServiceClient(nullptr);
    return authorizationClient_ ? *authorizationClient_ : *none;
  }

  // The level is tested first so that a request is not turned into text when debug lines are off.
  void DebugReq(std::string_view rpc, const google::protobuf::Message& req) const {
    if (log_.Enabled(lg::Level::Debug))
      log_.Debug("invoke TerminalUserPermissionRoleServiceClient." + std::string(rpc) +
                 ", req:" + req.ShortDebugString());
  }

  // Logs a failed call and passes its error on unchanged. The return type converts to every Result
  // and Status used here, so one helper serves them all. The default for `where` is evaluated at
  // the call, so the line names the method that failed and not this one; calling it through
  // another wrapper would lose that.
  std::unexpected<Error> Failed(std::string_view rpc, const Error& err,
                                std::source_location where = std::source_location::current()) const {
    log_.Error("invoke TerminalUserPermissionRoleServiceClient." + std::string(rpc) + " fail, error:" + err.Text(),
               {lg::Caller(where)});
    return Fail(err);
  }

  // Both members are set once and not replaced, and the methods only read them.
  lg::Logger log_;
  std::shared_ptr<Client> authorizationClient_;
};

}  // namespace

std::shared_ptr<AuthorizationManagementService> NewAuthorizationManagementService(
    std::shared_ptr<dependent_service::user::TerminalUserPermissionRoleServiceClient> authorizationClient) {
  // The client is shared, not copied: it lives at least as long as the service.
  return std::make_shared<AuthorizationManagementServiceImpl>(std::move(authorizationClient));
}

}  // namespace velk::service
