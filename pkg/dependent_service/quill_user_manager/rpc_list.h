/*
 * Lists the user manager's operations with their fully qualified message types, for a macro X that
 * turns each entry into a declaration, a definition or a test.
 */
#pragma once
// The RPCs of zel.svc.quill_user.QuillUserManager as X(Rpc, Request, Reply), in the service's
// declaration order. The client interface, its implementation and the tests are expanded from
// this one list.
#include <google/protobuf/empty.pb.h>

#include "api/torv/common/healthy.pb.h"
#include "api/torv/common/version.pb.h"
#include "api/torv/svc/quill_user/quill_user.pb.h"

// Prefixes both messages but not the RPC name, so the names passed in must be bare: Auth gives
// X(Auth, ::zel::svc::quill_user::AuthRequest, ::zel::svc::quill_user::AuthResponse).
#define VELK_QUILL_USER_RPC(X, rpc, Request, Reply) \
  X(rpc, ::zel::svc::quill_user::Request, ::zel::svc::quill_user::Reply)
#define VELK_QUILL_USER_RPC_TO_EMPTY(X, rpc, Request) X(rpc, ::zel::svc::quill_user::Request, ::google::protobuf::Empty)

// An entry whose request is Empty calls X directly, since the helpers would look for it in the
// service's namespace. Message names cannot be derived from the RPC:
// ModifyUserAuthenticationSource takes ModifyUserAuthenticationRequest, and
// QueryUserAuthenticationSource returns UserAuthenticationConfigure. A new entry becomes a pure
// virtual method of the interface, so any other class that implements it must add an override.
#define VELK_QUILL_USER_MANAGER_RPCS(X)                                                                            \
  X(Health, ::google::protobuf::Empty, ::zel::common::HealthyResponse)                                             \
  X(Version, ::google::protobuf::Empty, ::zel::common::VersionInfo)                                                \
  VELK_QUILL_USER_RPC(X, GenerateSSOToken, GenerateSSOTokenRequest, GenerateSSOTokenResponse)                      \
  VELK_QUILL_USER_RPC(X, VerifySSOToken, VerifySSOTokenRequest, VerifySSOTokenResponse)                            \
  VELK_QUILL_USER_RPC(X, Auth, AuthRequest, AuthResponse)                                                          \
  VELK_QUILL_USER_RPC_TO_EMPTY(X, SetUserExpiration, SetUserExpirationRequest)                                     \
  VELK_QUILL_USER_RPC_TO_EMPTY(X, RemoveUserExpiration, RemoveUserExpirationRequest)                               \
  VELK_QUILL_USER_RPC(X, GetUserExpiration, GetUserExpirationRequest, GetUserExpirationResponse)                   \
  VELK_QUILL_USER_RPC(X, QueryUserAuthenticationSource, QueryUserAuthenticationSourceRequest,                      \
                      UserAuthenticationConfigure)                                                                 \
  VELK_QUILL_USER_RPC_TO_EMPTY(X, ModifyUserAuthenticationSource, ModifyUserAuthenticationRequest)                 \
  X(GetAuthenticationSources, ::google::protobuf::Empty, ::zel::svc::quill_user::GetAuthenticationSourcesResponse) \
  VELK_QUILL_USER_RPC_TO_EMPTY(X, ModifyPasswordByUserSelf, ModifyPasswordByUserSelfRequest)
