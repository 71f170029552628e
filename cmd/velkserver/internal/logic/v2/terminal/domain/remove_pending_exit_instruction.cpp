/*
 * Finds a terminal's exit instruction by its custom key and then deletes it by id. A lookup that
 * finds nothing counts as success, so calling this again for the same terminal is no error.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/domain/common.h"
#include "cmd/velkserver/internal/svc/instruction_services.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/instruction/instruction_service.h"

namespace velk::logic::terminal::domain {

Status RemovePendingExitInstruction(const Context& ctx, const svc::ServiceContext& svcCtx, const ContextLogger& log,
                                    const std::string& devsn) {
  // Both pointers are checked because the next line dereferences them to get a reference.
  if (!svcCtx.Instructions || !svcCtx.Instructions->InstructionService) return Fail(entity::ServerInternalError);
  auto& instructions = *svcCtx.Instructions->InstructionService;
  auto key = ExitDomainInstructionKey(devsn);
  auto found = instructions.GetInstructionByCustomKey(ctx, key, false);
  if (!found) {
    log.Error("invoke InstructionPushService.GetInstructionByCustomKey failed" + std::string("err") +
              found.error().Text() + "customKey" + key);
    // This is the one lookup error turned into success; any other is returned, and nothing is
    // deleted.
    if (found.error().Is(entity::InstructionNotExist)) {
      log.Debug("invoke InstructionPushService.GetInstructionByCustomKey failed, not exist instruction, just return...");
      return {};
    }
    return Fail(found.error());
  }
  log.Debug("invoke invoke InstructionPushService.GetInstructionByCustomKey success...");
  // Deletion works on the record's Id, not on the key, which is why the lookup has to come first.
  if (auto st = instructions.DeleteInstruction(ctx, found->Id); !st) {
    log.Error("invoke InstructionPushService.DeleteInstruction failed ,err:" + st.error().Text() + " ");
    return st;
  }
  log.Info("invoke InstructionPushService.DeleteInstruction success ");
  return {};
}

}  // namespace velk::logic::terminal::domain
