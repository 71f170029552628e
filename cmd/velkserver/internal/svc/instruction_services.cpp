/*
 * Builds the instruction repository over the database and cache, then the instruction service,
 * which combines that repository with the remote instruction client; ctx.Instructions must already
 * be allocated.
 */
#include "cmd/velkserver/internal/svc/instruction_services.h"

#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/database/database.h"
#include "pkg/infra/instruction/instruction_repo.h"
#include "pkg/service/instruction/instruction_service.h"

namespace velk::svc {

Status BuildInstructionServices(ServiceContext& ctx) {
  auto& area = *ctx.Instructions;
  area.InstructionRepo = infra::NewInstructionRepo(ctx.DB, ctx.Cache);
  area.InstructionService = service::NewInstructionService(ctx.Clients.Instruction, area.InstructionRepo);
  return {};
}

}  // namespace velk::svc
