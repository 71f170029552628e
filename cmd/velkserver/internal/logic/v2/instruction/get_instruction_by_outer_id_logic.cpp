/*
 * Reads one instruction by its outer id and converts it to API form. The steps are the same as in
 * the reads by id and by custom key, so a change to the shared flow belongs in all three.
 */
#include "cmd/velkserver/internal/logic/v2/instruction/get_instruction_by_outer_id_logic.h"

#include "cmd/velkserver/internal/convert/terminal.h"
#include "cmd/velkserver/internal/logic/v2/instruction/common.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::instruction {

Answer<types::GetInstructionByOuterIdResponse> GetInstructionByOuterIdLogic::GetInstructionByOuterId(const types::GetInstructionByOuterIdRequest& req) {
  auto log = MethodLogger("GetInstructionByOuterId", req);
  log.Info("GetInstructionByOuterId do GetInstructionByOuterId...");
  auto* s = Instructions(svcCtx);
  if (s == nullptr) return Fail(entity::ServerInternalError);
  // An empty outer_id is not caught here and goes to the service.
  auto found = s->GetInstructionByOuterId(ctx, req.outer_id, req.need_content);
  if (!found) {
    log.Error("GetInstructionByOuterId invoke terminalPushservice.GetInstructionByOuterId failed, error " + found.error().Text());
    return Fail(found.error());
  }
  log.Info("GetInstructionByOuterId invoke terminalPushservice.GetInstructionByOuterId success");
  types::GetInstructionByOuterIdResponse out;
  out.instruction = apiconvert::EntityInstruction2Api(&*found);
  return out;
}

}  // namespace velk::logic::instruction
