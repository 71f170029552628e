/*
 * Ties each Kerberos user operation to the protobuf messages it takes and returns, as macros that
 * produce no code until the list is given an X. Two helper macros add the service's namespace to
 * bare message names, and the list calls X directly where the request is Empty. X must accept
 * three arguments, and its expansions follow one another with no separator, so each must be
 * complete in itself.
 */
#pragma once
// The RPCs of zel.svc.krb5.KerberosUserService as X(Rpc, Request, Reply), in the service's
// declaration order. The client interface, its implementation and the tests are expanded from
// this one list.
#include <google/protobuf/empty.pb.h>

#include "api/torv/common/healthy.pb.h"
#include "api/torv/common/version.pb.h"
#include "api/torv/svc/krb5/krb5.pb.h"

// Only the message names are prefixed; the RPC name passes through untouched. CreateUser becomes
// X(CreateUser, ::zel::svc::krb5::CreateUserRequest, ::zel::svc::krb5::CreateUserResponse). The
// leading :: lets the types resolve from whatever namespace expands the list.
#define VELK_KRB5_RPC(X, rpc, Request, Reply) X(rpc, ::zel::svc::krb5::Request, ::zel::svc::krb5::Reply)
// For operations whose reply carries no data: a caller learns only that the call succeeded or
// which error it met. The reply is fixed here because Empty lies outside the service's namespace,
// where the prefix of VELK_KRB5_RPC could not reach it.
#define VELK_KRB5_RPC_TO_EMPTY(X, rpc, Request) X(rpc, ::zel::svc::krb5::Request, ::google::protobuf::Empty)

// Messages are spelled out because they do not always follow the RPC's name:
// ModifyDefaultUserPasswordPolicy takes ModifyPasswordPolicy, and QueryUserAuthenticationState
// returns UserAuthenticationState. The first name is both the C++ method and the last part of the
// call path, as in /zel.svc.krb5.KerberosUserService/CreateUser, so changing it changes which RPC
// is called. Every line but the last needs its trailing backslash, or the list ends there.
#define VELK_KERBEROS_USER_RPCS(X)                                                                                     \
  VELK_KRB5_RPC(X, QueryUserPasswordState, QueryUserPasswordStateRequest, QueryUserPasswordStateResponse)              \
  VELK_KRB5_RPC(X, BatchQueryUserPasswordState, BatchQueryUserPasswordStateRequest,                                    \
                BatchQueryUserPasswordStateResponse)                                                                   \
  VELK_KRB5_RPC_TO_EMPTY(X, ModifyUserPasswordState, ModifyUserPasswordStateRequest)                                   \
  VELK_KRB5_RPC(X, BatchModifyUserPasswordState, BatchModifyUserPasswordStateRequest,                                  \
                BatchModifyUserPasswordStateResponse)                                                                  \
  VELK_KRB5_RPC(X, QueryUserPasswordPolicy, QueryUserPasswordPolicyRequest, QueryUserPasswordPolicyResponse)           \
  X(QueryDefaultUserPasswordPolicy, ::google::protobuf::Empty, ::zel::svc::krb5::PasswordPolicy)                       \
  VELK_KRB5_RPC_TO_EMPTY(X, ModifyDefaultUserPasswordPolicy, ModifyPasswordPolicy)                                     \
  VELK_KRB5_RPC_TO_EMPTY(X, ModifyUserPasswordPolicyById, ModifyUserPasswordPolicyByIdRequest)                         \
  VELK_KRB5_RPC(X, BatchQueryUserPasswordPolicy, BatchQueryUserPasswordPolicyRequest,                                  \
                BatchQueryUserPasswordPolicyResponse)                                                                  \
  VELK_KRB5_RPC_TO_EMPTY(X, ChangeUserChangePasswordPermission, ChangeUserChangePasswordPermissionRequest)             \
  VELK_KRB5_RPC_TO_EMPTY(X, ChangeUserForceChangePasswordOnNextLogin, ChangeUserForceChangePasswordOnNextLoginRequest) \
  VELK_KRB5_RPC_TO_EMPTY(X, ChangeUserPasswordExpiration, ChangeUserPasswordExpirationRequest)                         \
  VELK_KRB5_RPC(X, QueryAuthenticationStateLockedUsers, QueryAuthenticationStateLockedUsersRequest,                    \
                QueryAuthenticationStateLockedUsersResponse)                                                           \
  VELK_KRB5_RPC(X, QueryUserPasswordPolicyById, QueryUserPasswordPolicyByIdRequest,                                    \
                QueryUserPasswordPolicyByIdResponse)                                                                   \
  VELK_KRB5_RPC(X, CreateUser, CreateUserRequest, CreateUserResponse)                                                  \
  VELK_KRB5_RPC(X, BatchCreateUser, BatchCreateUserRequest, BatchCreateUserResponse)                                   \
  VELK_KRB5_RPC_TO_EMPTY(X, ModifyUserPasswordPolicy, ModifyUserPasswordPolicyRequest)                                 \
  VELK_KRB5_RPC(X, BatchModifyUserPasswordPolicy, BatchModifyUserPasswordPolicyRequest,                                \
                BatchModifyUserPasswordPolicyResponse)                                                                 \
  VELK_KRB5_RPC_TO_EMPTY(X, BatchUnlockAuthenticationStateLockedUser, BatchUnlockAuthenticationStateLockedUserRequest) \
  VELK_KRB5_RPC_TO_EMPTY(X, BatchLockUsersAuthenticationState, BatchLockUsersAuthenticationStateRequest)               \
  VELK_KRB5_RPC_TO_EMPTY(X, BatchRemoveUser, BatchRemoveUserRequest)                                                   \
  VELK_KRB5_RPC_TO_EMPTY(X, ResetUserPassword, ResetUserPasswordRequest)                                               \
  VELK_KRB5_RPC(X, BatchResetUserPassword, BatchResetUserPasswordRequest, BatchResetUserPasswordResponse)              \
  VELK_KRB5_RPC(X, QueryUserAuthenticationState, QueryUserAuthenticationStateRequest, UserAuthenticationState)         \
  X(Health, ::google::protobuf::Empty, ::zel::common::HealthyResponse)                                                 \
  X(Version, ::google::protobuf::Empty, ::zel::common::VersionInfo)
