/*
 * Holds X-macro lists: a service list takes the name of a macro and applies it to one RPC after
 * another. The helpers build the message types first. VELK_TU_RPC and VELK_USER_RPC paste Request
 * and Response onto the RPC name, so VELK_TU_RPC(X, AddUserRole) passes AddUserRole,
 * AddUserRoleRequest and AddUserRoleResponse to X, both types qualified with
 * ::zel::svc::terminal_user. VELK_TU_RPC_OF serves names that break this pattern, such as
 * DeallocateUserRoleToTargetObject, whose request says From. Entries that reply with Empty but
 * take a terminal_user request call X directly. A message type used in an entry must be declared
 * by one of the includes.
 */
#pragma once
// The RPCs of the terminal-user and user backends' services that the server holds clients for,
// each as X(Rpc, Request, Reply) in the service's declaration order. The client interfaces, their
// implementations and the tests are all expanded from these lists, so an RPC is named once.
#include <google/protobuf/empty.pb.h>

#include "api/torv/common/batch.pb.h"
#include "api/torv/common/healthy.pb.h"
#include "api/torv/common/version.pb.h"
#include "api/torv/svc/terminal_user/permission.pb.h"
#include "api/torv/svc/terminal_user/terminaluser.pb.h"
#include "api/torv/svc/user/group.pb.h"

// Shared by the lists of TerminalUserService and GroupService; the permission and role list leaves
// it out, so that client has neither call. The position keeps each service's order: the pair comes
// first for terminal users and last for groups. Types start with :: so that they resolve alike in
// whichever namespace the list is expanded. In these multi-line macros the backslash must be the
// last character of a line, and a // comment inside the body would swallow the entries after it,
// because lines are joined before comments are removed.
#define VELK_USER_HEALTH_VERSION_RPCS(X)                               \
  X(Health, ::google::protobuf::Empty, ::zel::common::HealthyResponse) \
  X(Version, ::google::protobuf::Empty, ::zel::common::VersionInfo)

// An RPC of zel.svc.terminal_user that takes <Rpc>Request and returns <Rpc>Response.
#define VELK_TU_RPC(X, rpc) X(rpc, ::zel::svc::terminal_user::rpc##Request, ::zel::svc::terminal_user::rpc##Response)
// An RPC of zel.svc.terminal_user whose messages carry other names.
#define VELK_TU_RPC_OF(X, rpc, Request, Reply) \
  X(rpc, ::zel::svc::terminal_user::Request, ::zel::svc::terminal_user::Reply)
// An RPC of zel.svc.terminal_user that removes many records by key. The request type is fixed, so
// an entry names just the reply, fully qualified because no namespace is added here as
// VELK_TU_RPC_OF does. BatchRemoveUserRoles with ::google::protobuf::Empty thus becomes
// X(BatchRemoveUserRoles, ::zel::common::BatchOperationWithUniqueKeyRequest,
// ::google::protobuf::Empty), while BatchRemoveLinuxCommand names a reply from zel::common. The
// name of an RPC does not decide the choice: BatchRemoveTerminalUsers has request and response
// messages of its own and goes through VELK_TU_RPC.
#define VELK_TU_BATCH_REMOVE_RPC(X, rpc, Reply) X(rpc, ::zel::common::BatchOperationWithUniqueKeyRequest, Reply)

// zel.svc.terminal_user.TerminalUserPermissionRoleService
#define VELK_TERMINAL_USER_PERMISSION_ROLE_RPCS(X)                                                             \
  VELK_TU_RPC(X, AddLinuxCommand)                                                                              \
  VELK_TU_RPC(X, BatchAddLinuxCommand)                                                                         \
  VELK_TU_RPC(X, ModifyLinuxCommand)                                                                           \
  VELK_TU_RPC(X, BatchModifyLinuxCommand)                                                                      \
  VELK_TU_RPC(X, RemoveLinuxCommand)                                                                           \
  VELK_TU_BATCH_REMOVE_RPC(X, BatchRemoveLinuxCommand, ::zel::common::BatchOperationWithUniqueKeyAndNoResultResponse) \
  VELK_TU_RPC(X, GetLinuxCommand)                                                                              \
  VELK_TU_RPC(X, BatchGetLinuxCommand)                                                                         \
  VELK_TU_RPC(X, QueryLinuxCommand)                                                                            \
  VELK_TU_RPC(X, CountLinuxCommand)                                                                            \
  VELK_TU_RPC(X, AddPermissionGroup)                                                                           \
  VELK_TU_RPC(X, BatchAddPermissionGroup)                                                                      \
  VELK_TU_RPC(X, GetPermissionGroupById)                                                                       \
  VELK_TU_RPC(X, BatchGetPermissionGroupById)                                                                  \
  VELK_TU_RPC(X, GetPermissionGroupByName)                                                                     \
  VELK_TU_RPC(X, BatchGetPermissionGroupByName)                                                                \
  VELK_TU_RPC(X, ModifyPermissionGroup)                                                                        \
  VELK_TU_RPC(X, RemovePermissionGroup)                                                                        \
  VELK_TU_BATCH_REMOVE_RPC(X, BatchRemovePermissionGroup, ::google::protobuf::Empty)                           \
  VELK_TU_RPC(X, QueryPermissionGroup)                                                                         \
  VELK_TU_RPC(X, CountPermissionGroup)                                                                         \
  VELK_TU_RPC(X, AddUserRole)                                                                                  \
  VELK_TU_RPC(X, GetUserRoleById)                                                                              \
  VELK_TU_RPC(X, BatchGetUserRoleById)                                                                         \
  VELK_TU_RPC(X, GetUserRoleByName)                                                                            \
  VELK_TU_RPC(X, BatchGetUserRoleByName)                                                                       \
  VELK_TU_RPC(X, RemoveUserRole)                                                                               \
  VELK_TU_BATCH_REMOVE_RPC(X, BatchRemoveUserRoles, ::google::protobuf::Empty)                                 \
  VELK_TU_RPC(X, ModifyUserRole)                                                                               \
  VELK_TU_RPC(X, QueryUserRole)                                                                                \
  VELK_TU_RPC(X, CountUserRole)                                                                                \
  VELK_TU_RPC_OF(X, AllocateUserRoleToTargetObject, AllocateUserRoleToTargetObjectRequest, UserRoleList)       \
  VELK_TU_RPC_OF(X, DeallocateUserRoleToTargetObject, DeallocateUserRoleFromTargetObjectRequest, UserRoleList) \
  VELK_TU_RPC_OF(X, BatchAllocateUserRoleToTargetObjects, BatchAllocateUserRoleToTargetObjectsRequest,         \
                 UserRoleList)                                                                                 \
  VELK_TU_RPC_OF(X, QueryTargetObjectAllocatedUserRoles, QueryTargetObjectAllocatedUserRolesRequest,           \
                 UserRoleList)                                                                                 \
  VELK_TU_RPC_OF(X, BatchQueryTargetObjectAllocatedUserRoles, BatchQueryTargetObjectAllocatedUserRolesRequest, \
                 UserRoleList)

// zel.svc.terminal_user.TerminalUserService
#define VELK_TERMINAL_USER_RPCS(X)                                                                               \
  VELK_USER_HEALTH_VERSION_RPCS(X)                                                                               \
  VELK_TU_RPC(X, BatchCreateTerminalUser)                                                                        \
  VELK_TU_RPC(X, BatchModifyTerminalUser)                                                                        \
  VELK_TU_RPC(X, DisableTerminalUser)                                                                            \
  VELK_TU_RPC(X, BatchDisableTerminalUser)                                                                       \
  VELK_TU_RPC(X, EnableTerminalUser)                                                                             \
  VELK_TU_RPC(X, BatchEnableTerminalUser)                                                                        \
  VELK_TU_RPC(X, BatchResetTerminalUserPassword)                                                                 \
  VELK_TU_RPC(X, AllocateTerminalUserToOrganization)                                                             \
  VELK_TU_RPC(X, BatchAllocateTerminalUserToOrganization)                                                        \
  VELK_TU_RPC(X, AllocateTerminalUserToGroups)                                                                   \
  VELK_TU_RPC(X, BatchAllocateTerminalUserToGroups)                                                              \
  VELK_TU_RPC(X, DeallocateTerminalUserFromGroups)                                                               \
  VELK_TU_RPC(X, BatchDeallocateTerminalUserFromGroups)                                                          \
  VELK_TU_RPC(X, SearchTerminalUsersByFilter)                                                                    \
  VELK_TU_RPC_OF(X, CountSearchTerminalUsersByFilter, CountTerminalUsersByFilterRequest,                         \
                 CountTerminalUsersByFilterResponse)                                                             \
  VELK_TU_RPC_OF(X, GetTerminalUserByIdentity, GetTerminalUserByIdentityRequest, TerminalUser)                   \
  VELK_TU_RPC_OF(X, BatchQueryTerminalUserByIdentity, BatchQueryTerminalUserByIdentityRequest,                   \
                 BatchQueryTerminalUserResponse)                                                                 \
  VELK_TU_RPC(X, CreateTerminalUser)                                                                             \
  X(ModifyTerminalUser, ::zel::svc::terminal_user::ModifyTerminalUserRequest, ::google::protobuf::Empty)         \
  VELK_TU_RPC_OF(X, BatchModifyTerminalUserPasswordSetting, BatchModifyTerminalUserRequest,                      \
                 BatchModifyTerminalUserResponse)                                                                \
  X(RemoveTerminalUser, ::zel::svc::terminal_user::RemoveTerminalUserRequest, ::google::protobuf::Empty)         \
  VELK_TU_RPC(X, BatchRemoveTerminalUsers)                                                                       \
  X(RecoverTerminalUser, ::zel::svc::terminal_user::RecoverTerminalUserRequest, ::google::protobuf::Empty)       \
  VELK_TU_RPC(X, BatchRecoverTerminalUsers)                                                                      \
  VELK_TU_RPC(X, TerminalUserAuthentication)                                                                     \
  VELK_TU_RPC(X, TerminalUserChangePassword)                                                                     \
  VELK_TU_RPC(X, ResetTerminalUserPassword)                                                                      \
  VELK_TU_RPC(X, UnlockTerminalUsers)                                                                            \
  VELK_TU_RPC(X, QueryLockedTerminalUsers)                                                                       \
  VELK_TU_RPC(X, LockTerminalUsers)                                                                              \
  VELK_TU_RPC_OF(X, GetTerminalUserAuthenticationLockedState, GetTerminalUserAuthenticationLockedStateRequest,   \
                 AuthenticationLockedState)

// An RPC of zel.svc.user that takes <Rpc>Request and returns <Rpc>Response.
#define VELK_USER_RPC(X, rpc) X(rpc, ::zel::svc::user::rpc##Request, ::zel::svc::user::rpc##Response)

// zel.svc.user.GroupService
#define VELK_USER_GROUP_RPCS(X)              \
  VELK_USER_RPC(X, GetDynamicGroupRuleIndexes) \
  VELK_USER_RPC(X, CreateGroup)                \
  VELK_USER_RPC(X, BatchCreateGroups)          \
  VELK_USER_RPC(X, UpdateGroup)                \
  VELK_USER_RPC(X, BatchUpdateGroups)          \
  VELK_USER_RPC(X, GetGroup)                   \
  VELK_USER_RPC(X, BatchGetGroups)             \
  VELK_USER_RPC(X, DeleteGroup)                \
  VELK_USER_RPC(X, BatchDeleteGroups)          \
  VELK_USER_RPC(X, GetGroupsByCondition)       \
  VELK_USER_HEALTH_VERSION_RPCS(X)
