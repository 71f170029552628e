/*
 * Turns the RPC lists into working clients. The stub classes stay in the unnamed namespace, so
 * callers hold just the abstract interfaces. The first group of factories wraps a connection the
 * caller already has; the second group hands one of those factories and the settings to
 * rpc::NewClient, which also reports a failed connection through its Result.
 */
#include "pkg/dependent_service/user/clients.h"

#include <utility>

#include "pkg/dependent_service/client_stub/client_stub.h"

namespace velk::dependent_service::user {

namespace rpc = framework::rpc;

namespace {

// The stub is expanded from the same list that declares the interface's RPCs, so one edit to the
// list changes both sides.
VELK_DEFINE_CLIENT_STUB(TerminalUserPermissionRoleServiceStub, TerminalUserPermissionRoleServiceClient,
                        "zel.svc.terminal_user.TerminalUserPermissionRoleService",
                        VELK_TERMINAL_USER_PERMISSION_ROLE_RPCS)
VELK_DEFINE_CLIENT_STUB(TerminalUserServiceStub, TerminalUserServiceClient, "zel.svc.terminal_user.TerminalUserService",
                        VELK_TERMINAL_USER_RPCS)
VELK_DEFINE_CLIENT_STUB(GroupServiceStub, GroupServiceClient, "zel.svc.user.GroupService", VELK_USER_GROUP_RPCS)

}  // namespace

std::shared_ptr<TerminalUserPermissionRoleServiceClient> NewTerminalUserPermissionRoleServiceClient(
    rpc::ConnPtr conn) {
  return std::make_shared<TerminalUserPermissionRoleServiceStub>(std::move(conn));
}
std::shared_ptr<TerminalUserServiceClient> NewTerminalUserServiceClient(rpc::ConnPtr conn) {
  return std::make_shared<TerminalUserServiceStub>(std::move(conn));
}
std::shared_ptr<GroupServiceClient> NewGroupServiceClient(rpc::ConnPtr conn) {
  return std::make_shared<GroupServiceStub>(std::move(conn));
}

Result<std::shared_ptr<TerminalUserPermissionRoleServiceClient>> NewAuthorizationClient(const rpc::Config& settings) {
  return rpc::NewClient<std::shared_ptr<TerminalUserPermissionRoleServiceClient>>(
      NewTerminalUserPermissionRoleServiceClient, {}, settings);
}
Result<std::shared_ptr<TerminalUserServiceClient>> NewTerminalUserBackendClient(const rpc::Config& settings) {
  return rpc::NewClient<std::shared_ptr<TerminalUserServiceClient>>(NewTerminalUserServiceClient, {}, settings);
}
// Gives the group client of the user backend; the client for TerminalUserService comes from
// NewTerminalUserBackendClient.
Result<std::shared_ptr<GroupServiceClient>> NewTerminalUserClient(const rpc::Config& settings) {
  return rpc::NewClient<std::shared_ptr<GroupServiceClient>>(NewGroupServiceClient, {}, settings);
}

}  // namespace velk::dependent_service::user
