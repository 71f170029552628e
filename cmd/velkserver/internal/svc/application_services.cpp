/*
 * Wires the repositories and services for API interfaces and applications into ctx.Applications.
 * Repositories are created from the database and cache, then handed to the services, which also
 * receive remote clients and shared helpers from the context. The order matters, since later
 * services take earlier ones as arguments. The configuration area must be built beforehand because
 * its ConfigRepo is used here.
 */
#include "cmd/velkserver/internal/svc/application_services.h"

#include "api/torv/svc/authorization/authorization.pb.h"
#include "api/torv/svc/krb5/krb5.pb.h"
#include "api/torv/svc/quill_server/quill_server.pb.h"
#include "cmd/velkserver/internal/config/config.h"
#include "cmd/velkserver/internal/svc/config_services.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/database/database.h"
#include "pkg/dependent_service/authorization/clients.h"
#include "pkg/infra/application/api_interface_repo.h"
#include "pkg/infra/application/application_authorization_repo.h"
#include "pkg/infra/application/application_relation_repo.h"
#include "pkg/service/application/api_interface_service.h"
#include "pkg/service/application/application_authorization_service.h"
#include "pkg/service/application/application_relation_service.h"

namespace velk::svc {

Status BuildApplicationServices(ServiceContext& ctx) {
  // Dereferenced without a test, so the context must have allocated the area before this call.
  auto& area = *ctx.Applications;
  const std::string& auth_space_id = ctx.Config->Application.AuthSpaceId;
  auto authz = ctx.Clients.AuthorizationResources;
  // The role, relation, permission and resource clients below are all read through this pointer;
  // stopping here avoids a null dereference.
  if (!authz) return Fail("the authorization clients are not built");

  area.ApiInterfaceRepo = infra::NewApiInterfaceRepo(ctx.DB, ctx.Cache);
  area.ApplicationRelationRepo = infra::NewApplicationRelationRepo(ctx.DB, ctx.Cache);
  // Must follow both repositories and precede the two services below, which each receive it.
  area.ApiInterfaceRelationService = service::NewApplicationRelationService(
      area.ApplicationRelationRepo, authz->role, authz->role_entity_relation, authz->resource_permission,
      auth_space_id, area.ApiInterfaceRepo);
  // ctx.Configs->ConfigRepo is read at this moment; running BuildConfigServices later would not
  // fill in the pointer already passed.
  area.ApiInterfaceService = service::NewApiInterfaceService(
      ctx.IDGenerator, ctx.CoroutinePool, ctx.Locker, area.ApiInterfaceRepo, area.ApiInterfaceRelationService,
      authz->resource, auth_space_id, ctx.DB, ctx.Configs->ConfigRepo);

  const auto& app_cfg = ctx.Config->Application;
  const auto& ping = app_cfg.CrontabPingApp;
  area.ApplicationAuthorizationRepo = infra::NewApplicationAuthorizationRepo(ctx.DB, ctx.Cache);
  // Error parsers are typed by the error enum of a remote service, so a parser has to stay matched
  // with its client: the quill server parser follows the quill server client, and the krb5 parser
  // follows the krb5 client.
  auto apps = service::NewApplicationAuthorizationService(
      ctx.IDGenerator, ctx.CoroutinePool, ctx.TimeWheel, area.ApplicationAuthorizationRepo, ctx.Clients.Application,
      framework::rpc::NewErrorParser<brel::svc::authorization::ErrorCode>(), authz->role, authz->role_entity_relation,
      authz->resource_permission, ctx.Clients.QuillServer,
      framework::rpc::NewErrorParser<zel::svc::quill::server::ErrorCode>(), ctx.Clients.Krb5,
      framework::rpc::NewErrorParser<zel::svc::krb5::Krb5SubErrorCode>(), area.ApiInterfaceRelationService,
      area.ApiInterfaceRepo, area.ApplicationRelationRepo, auth_space_id, app_cfg.DefaultAdministratorId,
      app_cfg.DefaultAdministratorName,
      service::CrontabConfig{ping.Enable, ping.Delay, ping.DefaultCycle, ping.Timeout}, ctx.DB);
  // Unlike the factories above, this one can fail. The area then keeps the members already
  // assigned, while ApplicationAuthorizationService stays unset.
  if (!apps) return Fail(apps.error());
  area.ApplicationAuthorizationService = std::move(*apps);
  return {};
}

}  // namespace velk::svc
