#pragma once
// Clients of the services the server calls on the terminal-user backend (permissions and roles,
// terminal users) and on the user backend (user groups). Each operation is one unary call named
// as its RPC, returning the reply or the call's error, never both; retries, metadata and logging
// belong to the connection. A client holds only its connection and may be shared by any number
// of threads.
#include <memory>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "framework/rpc/config.h"
#include "framework/rpc/conn.h"
#include "pkg/dependent_service/client_stub/client_rpc.h"
#include "pkg/dependent_service/user/rpc_lists.h"

namespace velk::dependent_service::user {

// zel.svc.terminal_user.TerminalUserPermissionRoleService
class TerminalUserPermissionRoleServiceClient {
 public:
  virtual ~TerminalUserPermissionRoleServiceClient() = default;
  VELK_TERMINAL_USER_PERMISSION_ROLE_RPCS(VELK_DECLARE_CLIENT_RPC)
};

// zel.svc.terminal_user.TerminalUserService
class TerminalUserServiceClient {
 public:
  virtual ~TerminalUserServiceClient() = default;
  VELK_TERMINAL_USER_RPCS(VELK_DECLARE_CLIENT_RPC)
};

// zel.svc.user.GroupService
class GroupServiceClient {
 public:
  virtual ~GroupServiceClient() = default;
  VELK_USER_GROUP_RPCS(VELK_DECLARE_CLIENT_RPC)
};

// Clients over an existing connection. Given no connection, every operation fails with
// ServerInternalError.
std::shared_ptr<TerminalUserPermissionRoleServiceClient> NewTerminalUserPermissionRoleServiceClient(
    framework::rpc::ConnPtr conn);
std::shared_ptr<TerminalUserServiceClient> NewTerminalUserServiceClient(framework::rpc::ConnPtr conn);
std::shared_ptr<GroupServiceClient> NewGroupServiceClient(framework::rpc::ConnPtr conn);

// Factories of the service context: each opens a connection of its own from one backend's
// client settings and fails only as the connection does.
//
// The permission and role client of the terminal-user backend, from "authorization-grpc".
Result<std::shared_ptr<TerminalUserPermissionRoleServiceClient>> NewAuthorizationClient(
    const framework::rpc::Config& settings);
// The terminal-user service client, from "terminal-user-grpc".
Result<std::shared_ptr<TerminalUserServiceClient>> NewTerminalUserBackendClient(const framework::rpc::Config& settings);
// The user backend's group client, from "usergroup-grpc".
Result<std::shared_ptr<GroupServiceClient>> NewTerminalUserClient(const framework::rpc::Config& settings);

}  // namespace velk::dependent_service::user
