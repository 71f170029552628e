/*
 * Looks up instructions by a list of ids and answers with their API form. The list is sent as it
 * came, even when empty.
 */
#include "cmd/velkserver/internal/logic/v2/instruction/batch_get_instruction_by_id_logic.h"

#include "cmd/velkserver/internal/convert/instruction.h"
#include "cmd/velkserver/internal/logic/v2/instruction/common.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::instruction {

Answer<types::BatchGetInstructionByIdResponse> BatchGetInstructionByIdLogic::BatchGetInstructionById(const types::BatchGetInstructionByIdRequest& req) {
  auto log = MethodLogger("BatchGetInstructionById", req);
  log.Info("do BatchGetInstructionById...");
  auto* s = Instructions(svcCtx);
  if (s == nullptr) return Fail(entity::ServerInternalError);
  auto found = s->BatchGetInstructionById(ctx, req.id, req.need_content);
  // Only a failed call ends here; a successful but empty result goes on to the conversion below.
  if (!found) return Fail(found.error());
  log.Debug("do BatchGetInstructionById completed...");
  types::BatchGetInstructionByIdResponse out;
  out.instructions = apiconvert::EntityInstructions2Api(*found);
  return out;
}

}  // namespace velk::logic::instruction
