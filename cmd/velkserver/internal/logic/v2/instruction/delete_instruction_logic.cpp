/*
 * Deletes one instruction by its id and answers with an empty response. Like the delete by outer
 * id, it leaves the check of the id to the service.
 */
#include "cmd/velkserver/internal/logic/v2/instruction/delete_instruction_logic.h"

#include "cmd/velkserver/internal/logic/v2/instruction/common.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::instruction {

Answer<types::DeleteInstructionResponse> DeleteInstructionLogic::DeleteInstruction(
    const types::DeleteInstructionRequest& req) {
  auto log = MethodLogger("DeleteInstruction", req);
  log.Info("DeleteInstruction do DeleteInstruction...");
  auto* s = Instructions(svcCtx);
  if (s == nullptr) return Fail(entity::ServerInternalError);
  // The service's own error reaches the caller, after a log line with its text.
  if (auto st = s->DeleteInstruction(ctx, req.id); !st) {
    log.Error("DeleteInstruction invoke terminalPushservice.DeleteInstruction failed, error " + st.error().Text());
    return Fail(st.error());
  }
  log.Info("DeleteInstruction invoke terminalPushservice.DeleteInstruction success");
  return types::DeleteInstructionResponse{};
}

}  // namespace velk::logic::instruction
