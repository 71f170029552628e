/*
 * Creates the user redirect service over the remote quill server client; ctx.Redirects must
 * already be allocated, and the result is always success.
 */
#include "cmd/velkserver/internal/svc/redirect_services.h"

#include "cmd/velkserver/internal/svc/service_context.h"
#include "pkg/dependent_service/authorization/clients.h"
#include "pkg/service/redirect/user_redirect_management_service.h"

namespace velk::svc {

Status BuildRedirectServices(ServiceContext& ctx) {
  ctx.Redirects->UserRedirectManagementService = service::NewUserRedirectManagementService(ctx.Clients.QuillServer);
  return {};
}

}  // namespace velk::svc
