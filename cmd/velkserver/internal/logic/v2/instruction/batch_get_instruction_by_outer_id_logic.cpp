/*
 * Looks up instructions by a list of outer ids and converts what the service returns. The method
 * does not match results to the requested ids, so it reports no gaps itself.
 */
#include "cmd/velkserver/internal/logic/v2/instruction/batch_get_instruction_by_outer_id_logic.h"

#include "cmd/velkserver/internal/convert/instruction.h"
#include "cmd/velkserver/internal/logic/v2/instruction/common.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::instruction {

Answer<types::BatchGetInstructionByOuterIdResponse> BatchGetInstructionByOuterIdLogic::BatchGetInstructionByOuterId(const types::BatchGetInstructionByOuterIdRequest& req) {
  auto log = MethodLogger("BatchGetInstructionByOuterId", req);
  log.Info("do BatchGetInstructionByOuterId...");
  auto* s = Instructions(svcCtx);
  if (s == nullptr) return Fail(entity::ServerInternalError);
  auto found = s->BatchGetInstructionByOuterId(ctx, req.outer_ids, req.need_content);
  // The error is passed to the caller without a log line of its own.
  if (!found) return Fail(found.error());
  log.Debug("do BatchGetInstructionByOuterId completed...");
  types::BatchGetInstructionByOuterIdResponse out;
  out.instructions = apiconvert::EntityInstructions2Api(*found);
  return out;
}

}  // namespace velk::logic::instruction
