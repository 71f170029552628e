/*
 * Builds the terminal runtime repository and service into ctx.Runtime. The sampling settings are
 * copied from the configuration into an object of their own, which is handed to the service.
 */
#include "cmd/velkserver/internal/svc/runtime_services.h"

#include "cmd/velkserver/internal/config/config.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "cmd/velkserver/internal/svc/terminal_services.h"
#include "framework/database/database.h"
#include "pkg/infra/runtime/terminal_runtime_repo.h"
#include "pkg/repository/runtime/terminal_runtime_repository.h"
#include "pkg/service/runtime/terminal_runtime_service.h"

namespace velk::svc {

Status BuildRuntimeServices(ServiceContext& ctx) {
  auto& area = *ctx.Runtime;
  area.RuntimeRepo = infra::NewTerminalRuntimeRepo(ctx.DB, ctx.Cache);
  const auto& s = ctx.Config->Application.OnlineSampling;
  auto cfg = std::make_shared<service::RTServiceConfig>();
  cfg->EnableSampling = s.EnableSampling;
  // The service's default cycle comes from the HeartbeatCycle setting; SamplingCycle is passed
  // separately.
  cfg->DefaultCycle = s.HeartbeatCycle;
  cfg->SamplingCycle = s.SamplingCycle;
  // Reads the terminal management service through ctx.Terminal, so the terminal area must be built
  // first.
  auto svc =
      service::NewTerminalRuntimeService(ctx.DB, ctx.IDGenerator, ctx.Locker, ctx.Terminal->TerminalManagementService,
                                         area.RuntimeRepo, ctx.TimeWheel, ctx.CoroutinePool, std::move(cfg));
  // On failure RuntimeRepo is already set, but TerminalRuntimeService stays unassigned.
  if (!svc) return Fail(svc.error());
  area.TerminalRuntimeService = *svc;
  return {};
}

}  // namespace velk::svc
