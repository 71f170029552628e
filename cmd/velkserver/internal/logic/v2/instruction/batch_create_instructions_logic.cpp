/*
 * Creates several instructions in one service call. The answer has two parts taken from the same
 * result: the created instructions, and a batch response converted from the service's Batch. A
 * failure of the call as a whole returns an error with neither part.
 */
#include "cmd/velkserver/internal/logic/v2/instruction/batch_create_instructions_logic.h"

#include "cmd/velkserver/internal/convert/batch.h"
#include "cmd/velkserver/internal/convert/instruction.h"
#include "cmd/velkserver/internal/logic/v2/instruction/common.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::instruction {

Answer<types::BatchCreateInstructionsResponse> BatchCreateInstructionsLogic::BatchCreateInstructions(
    const types::BatchCreateInstructionsRequest& req) {
  auto log = MethodLogger("BatchCreateInstructions", req);
  if (req.instructions.empty()) {
    log.Error("req.Instructions is nil");
    return Fail(entity::BadRequestParameter);
  }
  log.Info("do BatchCreateInstructions...");
  auto* s = Instructions(svcCtx);
  if (s == nullptr) return Fail(entity::ServerInternalError);
  auto dtos = apiconvert::ApiBatchCreateInstruction2Entity(&req);
  std::optional<entity::BatchCreateInstructionResponseOption> option;
  if (req.response_option) option = apiconvert::ApiBatchCreateInstructionResponseOption2Entity(&*req.response_option);
  // The service gets a pointer into the local option, or null when the request has no
  // response_option; the local lives until this method returns.
  auto created = s->BatchCreateInstruction(ctx, dtos, option ? &*option : nullptr);
  if (!created) {
    log.Error("invoke InstructionService.BatchCreateInstruction failed, err:" + created.error().Text());
    return Fail(created.error());
  }
  log.Debug("do BatchCreateInstructions completed...");
  types::BatchCreateInstructionsResponse out;
  out.results = apiconvert::EntityInstructions2Api(created->Instructions);
  // The pointer is only lent to the converter, as created still holds the Batch.
  out.response = apiconvert::EntityBatchError2API(ctx, created->Batch.get());
  return out;
}

}  // namespace velk::logic::instruction
