/*
 * Changes the status of one instruction through the instruction service. The request must name the
 * instruction; its other fields are left to the converter and the service.
 */
#include "cmd/velkserver/internal/logic/v2/instruction/update_instruction_status_logic.h"

#include "cmd/velkserver/internal/convert/instruction.h"
#include "cmd/velkserver/internal/logic/v2/instruction/common.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::instruction {

Answer<types::UpdateInstructionStatusResponse> UpdateInstructionStatusLogic::UpdateInstructionStatus(
    const types::UpdateInstructionStatusRequest& req) {
  auto log = MethodLogger("UpdateInstructionStatus", req);
  // Answered with an error code of its own, so the caller can tell a missing id from the general
  // bad request used by the batch update.
  if (req.instruction_id.empty()) return Fail(entity::BadRequestInstructionIDIsRequired);
  log.Info("UpdateInstructionStatus do UpdateInstructionStatus...");
  auto* s = Instructions(svcCtx);
  if (s == nullptr) return Fail(entity::ServerInternalError);
  if (auto st = s->UpdateInstructionStatus(ctx, *apiconvert::ProtoUpdateInstruction2Entity(&req)); !st) {
    log.Error("UpdateInstructionStatus invoke terminalPushservice.UpdateInstructionStatus failed, error " +
              st.error().Text());
    // Returns an empty response beside the service's error.
    return {types::UpdateInstructionStatusResponse{}, st.error()};
  }
  log.Info("UpdateInstructionStatus invoke terminalPushservice.UpdateInstructionStatus success");
  return types::UpdateInstructionStatusResponse{};
}

}  // namespace velk::logic::instruction
