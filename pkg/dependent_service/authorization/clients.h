#pragma once
// Clients of the services the server calls on the authorization backend (resources, resource
// permissions, roles, role-entity relations) and on the identity server. Each operation is one
// unary call named as its RPC, returning the reply or the call's error, never both. A client
// holds only its connection and may be shared by any number of threads.
#include <memory>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "framework/rpc/config.h"
#include "framework/rpc/conn.h"
#include "pkg/dependent_service/authorization/rpc_lists.h"
#include "pkg/dependent_service/client_stub/client_rpc.h"

namespace velk::dependent_service::authorization {

// brel.svc.authorization.ResourceService
class ResourceServiceClient {
 public:
  virtual ~ResourceServiceClient() = default;
  VELK_RESOURCE_RPCS(VELK_DECLARE_CLIENT_RPC)
};

// brel.svc.authorization.ResourcePermissionService
class ResourcePermissionServiceClient {
 public:
  virtual ~ResourcePermissionServiceClient() = default;
  VELK_RESOURCE_PERMISSION_RPCS(VELK_DECLARE_CLIENT_RPC)
};

// brel.svc.authorization.RoleService
class RoleServiceClient {
 public:
  virtual ~RoleServiceClient() = default;
  VELK_ROLE_RPCS(VELK_DECLARE_CLIENT_RPC)
};

// brel.svc.authorization.RoleEntityRelationService
class RoleEntityRelationServiceClient {
 public:
  virtual ~RoleEntityRelationServiceClient() = default;
  VELK_ROLE_ENTITY_RELATION_RPCS(VELK_DECLARE_CLIENT_RPC)
};

// zel.svc.quill.server.QuillServer
class QuillServerClient {
 public:
  virtual ~QuillServerClient() = default;
  VELK_QUILL_SERVER_RPCS(VELK_DECLARE_CLIENT_RPC)
};

// Clients over an existing connection, which several clients may share. Given no connection,
// every operation fails with ServerInternalError.
std::shared_ptr<ResourceServiceClient> NewResourceServiceClient(framework::rpc::ConnPtr conn);
std::shared_ptr<ResourcePermissionServiceClient> NewResourcePermissionServiceClient(framework::rpc::ConnPtr conn);
std::shared_ptr<RoleServiceClient> NewRoleServiceClient(framework::rpc::ConnPtr conn);
std::shared_ptr<RoleEntityRelationServiceClient> NewRoleEntityRelationServiceClient(framework::rpc::ConnPtr conn);
std::shared_ptr<QuillServerClient> NewQuillServerClient(framework::rpc::ConnPtr conn);

// The four authorization clients on the one connection they share.
struct AuthorizationClients {
  framework::rpc::ConnPtr conn;
  std::shared_ptr<ResourceServiceClient> resource;
  std::shared_ptr<ResourcePermissionServiceClient> resource_permission;
  std::shared_ptr<RoleServiceClient> role;
  std::shared_ptr<RoleEntityRelationServiceClient> role_entity_relation;
};

// Factories of the service context; each opens one connection and fails only as it does.
//
// The four authorization clients from the "application-grpc" settings (a connection apart from
// the application client's own).
Result<AuthorizationClients> NewAuthorizationClients(const framework::rpc::Config& settings);
// The identity-server client from "quillserver-grpc".
Result<std::shared_ptr<QuillServerClient>> NewQuillServerClient(const framework::rpc::Config& settings);

}  // namespace velk::dependent_service::authorization
