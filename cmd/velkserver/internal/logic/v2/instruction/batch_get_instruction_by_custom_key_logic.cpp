/*
 * Looks up instructions by a list of custom keys and converts them to their API form. An empty key
 * list is not refused here, unlike in the batch writes, but goes to the service.
 */
#include "cmd/velkserver/internal/logic/v2/instruction/batch_get_instruction_by_custom_key_logic.h"

#include "cmd/velkserver/internal/convert/instruction.h"
#include "cmd/velkserver/internal/logic/v2/instruction/common.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::instruction {

Answer<types::BatchGetInstructionByCustomKeyResponse> BatchGetInstructionByCustomKeyLogic::BatchGetInstructionByCustomKey(const types::BatchGetInstructionByCustomKeyRequest& req) {
  auto log = MethodLogger("BatchGetInstructionByCustomKey", req);
  log.Info("do BatchGetInstructionByCustomKey...");
  auto* s = Instructions(svcCtx);
  if (s == nullptr) return Fail(entity::ServerInternalError);
  // need_content is passed on unchanged, so the service decides what to load for it.
  auto found = s->BatchGetInstructionByCustomKey(ctx, req.custome_keys, req.need_content);
  if (!found) return Fail(found.error());
  log.Debug("do BatchGetInstructionByCustomKey completed...");
  types::BatchGetInstructionByCustomKeyResponse out;
  out.instructions = apiconvert::EntityInstructions2Api(*found);
  return out;
}

}  // namespace velk::logic::instruction
