/*
 * Implements the client interfaces of the authorization backend and the identity server with one
 * stub class per service, each expanded from that service's RPC list. The stubs sit in an unnamed
 * namespace, so other code reaches them only through the interfaces and the factory functions. One
 * set of factories wraps a connection it is given; the other starts from settings and passes on
 * the error if no connection can be made.
 */
#include "pkg/dependent_service/authorization/clients.h"

#include <utility>

#include "pkg/dependent_service/client_stub/client_stub.h"

namespace velk::dependent_service::authorization {

namespace rpc = framework::rpc;

namespace {

// The quoted text is the full protobuf service name. It is a plain string, so the compiler does
// not check it against the RPC list beside it. The packages differ too: four services are under
// `brel.svc.authorization`, the identity server is under `zel.svc.quill.server`.
VELK_DEFINE_CLIENT_STUB(ResourceServiceStub, ResourceServiceClient, "brel.svc.authorization.ResourceService",
                        VELK_RESOURCE_RPCS)
VELK_DEFINE_CLIENT_STUB(ResourcePermissionServiceStub, ResourcePermissionServiceClient,
                        "brel.svc.authorization.ResourcePermissionService", VELK_RESOURCE_PERMISSION_RPCS)
VELK_DEFINE_CLIENT_STUB(RoleServiceStub, RoleServiceClient, "brel.svc.authorization.RoleService", VELK_ROLE_RPCS)
VELK_DEFINE_CLIENT_STUB(RoleEntityRelationServiceStub, RoleEntityRelationServiceClient,
                        "brel.svc.authorization.RoleEntityRelationService", VELK_ROLE_ENTITY_RELATION_RPCS)
VELK_DEFINE_CLIENT_STUB(QuillServerStub, QuillServerClient, "zel.svc.quill.server.QuillServer", VELK_QUILL_SERVER_RPCS)

}  // namespace

std::shared_ptr<ResourceServiceClient> NewResourceServiceClient(rpc::ConnPtr conn) {
  return std::make_shared<ResourceServiceStub>(std::move(conn));
}
std::shared_ptr<ResourcePermissionServiceClient> NewResourcePermissionServiceClient(rpc::ConnPtr conn) {
  return std::make_shared<ResourcePermissionServiceStub>(std::move(conn));
}
std::shared_ptr<RoleServiceClient> NewRoleServiceClient(rpc::ConnPtr conn) {
  return std::make_shared<RoleServiceStub>(std::move(conn));
}
std::shared_ptr<RoleEntityRelationServiceClient> NewRoleEntityRelationServiceClient(rpc::ConnPtr conn) {
  return std::make_shared<RoleEntityRelationServiceStub>(std::move(conn));
}
std::shared_ptr<QuillServerClient> NewQuillServerClient(rpc::ConnPtr conn) {
  return std::make_shared<QuillServerStub>(std::move(conn));
}

Result<AuthorizationClients> NewAuthorizationClients(const rpc::Config& settings) {
  auto conn = rpc::NewConnByConfig({}, settings);
  if (!conn) return Fail(conn.error());
  // `*conn` is copied five times, once for the struct's own field and once for each client, and
  // must not be moved from before the last use. The values follow the field order of
  // `AuthorizationClients`.
  return AuthorizationClients{*conn, NewResourceServiceClient(*conn), NewResourcePermissionServiceClient(*conn),
                              NewRoleServiceClient(*conn), NewRoleEntityRelationServiceClient(*conn)};
}

Result<std::shared_ptr<QuillServerClient>> NewQuillServerClient(const rpc::Config& settings) {
  // The lambda picks the overload that takes a connection; the bare name would be ambiguous, as
  // this function shares it.
  return rpc::NewClient<std::shared_ptr<QuillServerClient>>(
      [](rpc::ConnPtr conn) { return NewQuillServerClient(std::move(conn)); }, {}, settings);
}

}  // namespace velk::dependent_service::authorization
