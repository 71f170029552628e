/*
 * Deletes one instruction by its outer id and answers with an empty response. The id is not
 * checked here, so an empty one is passed to the service too.
 */
#include "cmd/velkserver/internal/logic/v2/instruction/delete_instruction_by_outer_id_logic.h"

#include "cmd/velkserver/internal/logic/v2/instruction/common.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::instruction {

Answer<types::DeleteInstructionByOuterIdResponse> DeleteInstructionByOuterIdLogic::DeleteInstructionByOuterId(
    const types::DeleteInstructionByOuterIdRequest& req) {
  auto log = MethodLogger("DeleteInstructionByOuterId", req);
  log.Info("DeleteInstructionByOuterId do DeleteInstructionByOuterId...");
  auto* s = Instructions(svcCtx);
  if (s == nullptr) return Fail(entity::ServerInternalError);
  // Whether an unknown outer id counts as an error is up to the service; its status is returned
  // unchanged.
  if (auto st = s->DeleteInstructionByOuterId(ctx, req.outer_id); !st) {
    log.Error("DeleteInstructionByOuterId invoke terminalPushservice.DeleteInstructionByOuterId failed, error " +
              st.error().Text());
    return Fail(st.error());
  }
  log.Info("DeleteInstructionByOuterId invoke terminalPushservice.DeleteInstructionByOuterId success");
  return types::DeleteInstructionByOuterIdResponse{};
}

}  // namespace velk::logic::instruction
