/*
 * Builds the peripheral repository over the database and cache, then the service that uses it
 * together with the id generator and the database; ctx.Peripherals must already be allocated.
 */
#include "cmd/velkserver/internal/svc/peripheral_services.h"

#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/database/database.h"
#include "pkg/infra/peripheral/peripheral_repo.h"
#include "pkg/service/peripheral/terminal_peripheral_service.h"

namespace velk::svc {

Status BuildPeripheralServices(ServiceContext& ctx) {
  auto& area = *ctx.Peripherals;
  area.PeripheralRepo = infra::NewTerminalPeripheralRepo(ctx.DB, ctx.Cache);
  area.TerminalPeripheralService = service::NewTerminalPeripheralService(ctx.IDGenerator, area.PeripheralRepo, ctx.DB);
  return {};
}

}  // namespace velk::svc
