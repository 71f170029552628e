/*
 * Updates the status of several instructions in one service call. The answer carries the converted
 * batch response and no instructions. An error means that the call as a whole failed.
 */
#include "cmd/velkserver/internal/logic/v2/instruction/batch_update_instruction_status_logic.h"

#include "cmd/velkserver/internal/convert/batch.h"
#include "cmd/velkserver/internal/convert/instruction.h"
#include "cmd/velkserver/internal/logic/v2/instruction/common.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::instruction {

Answer<types::BatchUpdateInstructionStatusResponse> BatchUpdateInstructionStatusLogic::BatchUpdateInstructionStatus(
    const types::BatchUpdateInstructionStatusRequest& req) {
  auto log = MethodLogger("BatchUpdateInstructionStatus", req);
  // An empty list stops here with BadRequestParameter, before the service lookup.
  if (req.requests.empty()) {
    log.Error("req.InstructionStatus is nil");
    return Fail(entity::BadRequestParameter);
  }
  log.Info("do BatchUpdateInstructionStatus...");
  auto* s = Instructions(svcCtx);
  if (s == nullptr) return Fail(entity::ServerInternalError);
  auto batch = s->BatchUpdateInstructionStatus(ctx, apiconvert::ProtoBactcUpdateInstruction2Entity(&req));
  if (!batch) {
    log.Error("invoke InstructionPushService.BatchUpdateInstructionStatus failed, err:" + batch.error().Text());
    return Fail(batch.error());
  }
  log.Debug("do BatchUpdateInstructionStatus completed...");
  types::BatchUpdateInstructionStatusResponse out;
  // batch holds a smart pointer, so get() lends the object to the converter while batch keeps it
  // alive until the return.
  out.response = apiconvert::EntityBatchError2API(ctx, batch->get());
  return out;
}

}  // namespace velk::logic::instruction
