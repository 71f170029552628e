/*
 * Builds the token repository and hands it, with clients and shared resources, to the terminal
 * service through one dependency record.
 */
#include "cmd/velkserver/internal/svc/terminal_services.h"

#include "cmd/velkserver/internal/config/config.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/database/database.h"
#include "pkg/infra/terminal/token_repo.h"
#include "pkg/service/terminal/terminal_management_service_impl.h"

namespace velk::svc {

Status BuildTerminalServices(ServiceContext& ctx) {
  auto& area = *ctx.Terminal;
  area.TokenRepo = infra::NewTokenRepo(ctx.DB, ctx.Cache);
  service::TerminalManagementServiceDeps deps;
  deps.IDGenerator = ctx.IDGenerator;
  // Both clients must already be stored in the context, or the service gets empty pointers.
  deps.TerminalClient = ctx.Clients.Terminal;
  deps.OrganizationClient = ctx.Clients.Organization;
  deps.CoroutinePool = ctx.CoroutinePool;
  deps.TokenRepo = area.TokenRepo;
  // Read at build time, so the context must already hold the loaded configuration.
  deps.ClearTokenInterval = ctx.Config->Application.CleanExitDomainTokenInterval;
  area.TerminalManagementService = service::NewTerminalManagementService(std::move(deps));
  return {};
}

}  // namespace velk::svc
