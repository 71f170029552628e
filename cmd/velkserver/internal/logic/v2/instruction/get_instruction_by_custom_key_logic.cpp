/*
 * Reads one instruction by its custom key and converts it to API form. The service gets the key
 * and the need_content flag as they came, with no check for an empty key. Failures are logged
 * here, which the batch read by custom key does not do.
 */
#include "cmd/velkserver/internal/logic/v2/instruction/get_instruction_by_custom_key_logic.h"

#include "cmd/velkserver/internal/convert/terminal.h"
#include "cmd/velkserver/internal/logic/v2/instruction/common.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::instruction {

Answer<types::GetInstructionByCustomKeyResponse> GetInstructionByCustomKeyLogic::GetInstructionByCustomKey(const types::GetInstructionByCustomKeyRequest& req) {
  auto log = MethodLogger("GetInstructionByCustomKey", req);
  log.Info("GetInstructionByCustomKey do GetInstructionByCustomKey...");
  auto* s = Instructions(svcCtx);
  if (s == nullptr) return Fail(entity::ServerInternalError);
  auto found = s->GetInstructionByCustomKey(ctx, req.custome_key, req.need_content);
  if (!found) {
    log.Error("GetInstructionByCustomKey invoke terminalPushservice.GetInstructionByCustomKey failed, error " + found.error().Text());
    return Fail(found.error());
  }
  log.Info("GetInstructionByCustomKey invoke terminalPushservice.GetInstructionByCustomKey success");
  types::GetInstructionByCustomKeyResponse out;
  // Reached only with a value in found, so taking its address is valid.
  out.instruction = apiconvert::EntityInstruction2Api(&*found);
  return out;
}

}  // namespace velk::logic::instruction
