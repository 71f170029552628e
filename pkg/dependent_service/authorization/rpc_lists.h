/*
 * Describes five backend services as X-macro lists, one per client interface, so the declarations
 * and the stubs expanded from a list cannot drift apart. A list applies a given macro `X` once per
 * RPC, and the helpers build the message types by pasting the RPC name into a fixed namespace.
 * Nothing is declared until a list is expanded. Entries carry no separators, so `X` must end what
 * it produces by itself. Renaming an entry that uses a pasting helper also changes the message
 * types it refers to, and these must exist in the included protobuf headers.
 */
#pragma once
// The RPCs of the authorization backend's and the identity server's services that the server
// holds clients for, each as X(Rpc, Request, Reply) in the service's declaration order.
#include <google/protobuf/empty.pb.h>

#include "api/torv/common/healthy.pb.h"
#include "api/torv/common/version.pb.h"
#include "api/torv/svc/authorization/resource.pb.h"
#include "api/torv/svc/authorization/resource_permission.pb.h"
#include "api/torv/svc/authorization/role.pb.h"
#include "api/torv/svc/authorization/role_entity_rel.pb.h"
#include "api/torv/svc/quill_server/quill_server.pb.h"

// The two calls that all five service lists share. Their requests are Empty and their replies come
// from `zel::common`, so the pasting helpers do not fit: they would look for a `HealthRequest` in
// the service's own namespace. It is expanded inside another list with that list's `X`, which
// gives each client its own Health and Version, and a change here reaches all five interfaces. The
// types start with `::`, so the entries mean the same in whatever namespace they are expanded. In
// the quill list it stands before the last three entries, not at the end.
#define VELK_AUTHZ_HEALTH_VERSION_RPCS(X)                              \
  X(Health, ::google::protobuf::Empty, ::zel::common::HealthyResponse) \
  X(Version, ::google::protobuf::Empty, ::zel::common::VersionInfo)

// An RPC of brel.svc.authorization that takes <Rpc>Request and returns <Rpc>Response.
#define VELK_AUTHZ_RPC(X, rpc) X(rpc, ::brel::svc::authorization::rpc##Request, ::brel::svc::authorization::rpc##Response)
// An RPC of brel.svc.authorization that answers google.protobuf.Empty.
#define VELK_AUTHZ_EMPTY_RPC(X, rpc) X(rpc, ::brel::svc::authorization::rpc##Request, ::google::protobuf::Empty)

// brel.svc.authorization.ResourceService
#define VELK_RESOURCE_RPCS(X)                  \
  VELK_AUTHZ_RPC(X, CreateResource)            \
  VELK_AUTHZ_RPC(X, BatchCreateResource)       \
  VELK_AUTHZ_RPC(X, DeleteResource)            \
  VELK_AUTHZ_RPC(X, UpdateResource)            \
  VELK_AUTHZ_RPC(X, GetResourceById)           \
  VELK_AUTHZ_RPC(X, GetResourceList)           \
  VELK_AUTHZ_RPC(X, BatchGetResourceByCode)    \
  VELK_AUTHZ_HEALTH_VERSION_RPCS(X)

// brel.svc.authorization.ResourcePermissionService
#define VELK_RESOURCE_PERMISSION_RPCS(X)                 \
  VELK_AUTHZ_RPC(X, CreateResourcePermission)            \
  VELK_AUTHZ_RPC(X, BatchCreateResourcePermission)       \
  VELK_AUTHZ_EMPTY_RPC(X, RemoveResourcePermission)      \
  VELK_AUTHZ_RPC(X, GetResourcePermissionList)           \
  VELK_AUTHZ_RPC(X, ResourceAuthorize)                   \
  VELK_AUTHZ_RPC(X, AppResourceAuthorize)                \
  VELK_AUTHZ_EMPTY_RPC(X, BatchRemoveResourcePermission) \
  VELK_AUTHZ_HEALTH_VERSION_RPCS(X)

// brel.svc.authorization.RoleService
#define VELK_ROLE_RPCS(X)                  \
  VELK_AUTHZ_RPC(X, CreateRole)            \
  VELK_AUTHZ_RPC(X, UpdateRole)            \
  VELK_AUTHZ_RPC(X, DeleteRole)            \
  VELK_AUTHZ_RPC(X, GetRole)               \
  VELK_AUTHZ_RPC(X, GetRoleById)           \
  VELK_AUTHZ_RPC(X, GetRoleList)           \
  VELK_AUTHZ_RPC(X, BatchGetRoles)         \
  VELK_AUTHZ_EMPTY_RPC(X, BatchDeleteRole) \
  VELK_AUTHZ_HEALTH_VERSION_RPCS(X)

// brel.svc.authorization.RoleEntityRelationService
#define VELK_ROLE_ENTITY_RELATION_RPCS(X)           \
  VELK_AUTHZ_EMPTY_RPC(X, CreateRoleEntityRel)      \
  VELK_AUTHZ_EMPTY_RPC(X, BatchCreateRoleEntityRel) \
  VELK_AUTHZ_EMPTY_RPC(X, DeleteRoleEntityRel)      \
  VELK_AUTHZ_EMPTY_RPC(X, BatchDeleteRoleEntityRel) \
  VELK_AUTHZ_RPC(X, GetEntityRolesByCondition)      \
  VELK_AUTHZ_RPC(X, GetRoleEntitiesByCondition)     \
  VELK_AUTHZ_EMPTY_RPC(X, CreateRoleAppRel)         \
  VELK_AUTHZ_EMPTY_RPC(X, DeleteRoleAppRel)         \
  VELK_AUTHZ_HEALTH_VERSION_RPCS(X)

// An RPC of zel.svc.quill.server with its request and reply.
#define VELK_QUILL_RPC(X, rpc, Request, Reply) X(rpc, ::zel::svc::quill::server::Request, ::zel::svc::quill::server::Reply)
// For RPCs whose two messages are both named after the call: `ListSSODomains` gives the types
// `ListSSODomainsRequest` and `ListSSODomainsResponse` in `::zel::svc::quill::server`. Where a
// name departs from this pattern, `VELK_QUILL_RPC` is used directly with both names spelled out,
// as for `ModifyDomainConfig`, whose reply is `DomainConfig`. Both macros put the quill namespace
// in front of request and reply alike, so an RPC with Empty on either side can use neither; it is
// written as a direct `X(...)` entry with fully qualified types, as `QueryDomainConfig` is.
#define VELK_QUILL_PAIR_RPC(X, rpc) VELK_QUILL_RPC(X, rpc, rpc##Request, rpc##Response)

// zel.svc.quill.server.QuillServer
#define VELK_QUILL_SERVER_RPCS(X)                                                                          \
  VELK_QUILL_PAIR_RPC(X, BatchRemoveDevicesFromDomainByActivateCode)                                       \
  X(RemoveDevicesFromDomainByActivateCode, ::zel::svc::quill::server::RemoveDevicesFromDomainByActivateCodeRequest, \
    ::google::protobuf::Empty)                                                                             \
  VELK_QUILL_PAIR_RPC(X, ApplyExitDomainToken)                                                             \
  X(QueryUserDomainControlPermissionConfig, ::google::protobuf::Empty,                                     \
    ::zel::svc::quill::server::UserDomainControlPermissionConfig)                                          \
  X(QueryDomainConfig, ::google::protobuf::Empty, ::zel::svc::quill::server::DomainConfig)                 \
  VELK_QUILL_RPC(X, ModifyUserDomainControlPermissionConfig, ModifyUserDomainControlPermissionConfigRequest, \
                 UserDomainControlPermissionConfig)                                                        \
  VELK_QUILL_RPC(X, ModifyDomainConfig, ModifyDomainConfigRequest, DomainConfig)                           \
  VELK_QUILL_PAIR_RPC(X, ListSSODomains)                                                                   \
  VELK_QUILL_PAIR_RPC(X, CreateSSODomain)                                                                  \
  VELK_QUILL_PAIR_RPC(X, DeleteSSODomain)                                                                  \
  VELK_QUILL_PAIR_RPC(X, AuthenticateUser)                                                                 \
  X(ModifyUserPassword, ::zel::svc::quill::server::ModifyUserPasswordRequest, ::google::protobuf::Empty)   \
  VELK_QUILL_PAIR_RPC(X, QueryUserUsingCrossDomain)                                                        \
  VELK_AUTHZ_HEALTH_VERSION_RPCS(X)                                                                        \
  X(BatchSetUserRedirectPolicy, ::zel::svc::quill::server::BatchSetUserRedirectPolicyRequest,              \
    ::google::protobuf::Empty)                                                                             \
  VELK_QUILL_PAIR_RPC(X, BatchQueryUserRedirectPolicy)                                                     \
  VELK_QUILL_RPC(X, QueryUserRedirectPolicy, QueryUserRedirectPolicyRequest, UserRedirectPolicy)
