/*
 * Creates the authorization management service over the remote authorization client;
 * ctx.Authorization must already be allocated, and no failure is reported.
 */
#include "cmd/velkserver/internal/svc/authorization_services.h"

#include "cmd/velkserver/internal/svc/service_context.h"
#include "pkg/service/authorization/authorization_management_service.h"

namespace velk::svc {

Status BuildAuthorizationServices(ServiceContext& ctx) {
  ctx.Authorization->AuthorizationManagementService =
      service::NewAuthorizationManagementService(ctx.Clients.Authorization);
  return {};
}

}  // namespace velk::svc
