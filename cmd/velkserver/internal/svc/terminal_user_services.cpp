/*
 * Builds the terminal-user repository and two services that share the ID generator and the
 * coroutine pool but use different backends.
 */
#include "cmd/velkserver/internal/svc/terminal_user_services.h"

#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/database/database.h"
#include "pkg/dependent_service/krb5/client.h"
#include "pkg/dependent_service/quill_user_manager/client.h"
#include "pkg/infra/terminal_user/terminal_user_repo.h"
#include "pkg/service/terminal_user/kerberos_user_management_service.h"
#include "pkg/service/terminal_user/terminal_user_management_service.h"

namespace velk::svc {

Status BuildTerminalUserServices(ServiceContext& ctx) {
  auto& area = *ctx.TerminalUsers;
  area.TerminalUserRepo = infra::NewTerminalUserRepo(ctx.DB, ctx.Cache);
  // Takes the identity user manager client, which must be stored in the context before this runs.
  area.TerminalUserService = service::NewTerminalUserManagementService(ctx.IDGenerator, ctx.CoroutinePool,
                                                                       area.TerminalUserRepo, ctx.Clients.QuillUser);
  // Gets no repository: the Kerberos client is the only data source passed to it.
  area.KerberosUserManagementService =
      service::NewKerberosUserManagementService(ctx.IDGenerator, ctx.Clients.Krb5, ctx.CoroutinePool);
  return {};
}

}  // namespace velk::svc
