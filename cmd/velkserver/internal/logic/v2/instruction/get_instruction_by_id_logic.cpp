/*
 * Reads one instruction by its id and converts it to API form. A missing service ends the call
 * before the lookup, with ServerInternalError.
 */
#include "cmd/velkserver/internal/logic/v2/instruction/get_instruction_by_id_logic.h"

#include "cmd/velkserver/internal/convert/terminal.h"
#include "cmd/velkserver/internal/logic/v2/instruction/common.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::instruction {

Answer<types::GetInstructionByIdResponse> GetInstructionByIdLogic::GetInstructionById(const types::GetInstructionByIdRequest& req) {
  auto log = MethodLogger("GetInstructionById", req);
  log.Info("GetInstructionById do GetInstructionById...");
  auto* s = Instructions(svcCtx);
  if (s == nullptr) return Fail(entity::ServerInternalError);
  auto found = s->GetInstructionById(ctx, req.id, req.need_content);
  if (!found) {
    log.Error("GetInstructionById invoke terminalPushservice.GetInstructionById failed, error " + found.error().Text());
    // Pairs an empty response with the error, where the missing service above goes through Fail;
    // the service's error itself is kept as it is.
    return {types::GetInstructionByIdResponse{}, found.error()};
  }
  log.Info("GetInstructionById invoke terminalPushservice.GetInstructionById success");
  types::GetInstructionByIdResponse out;
  out.instruction = apiconvert::EntityInstruction2Api(&*found);
  return out;
}

}  // namespace velk::logic::instruction
