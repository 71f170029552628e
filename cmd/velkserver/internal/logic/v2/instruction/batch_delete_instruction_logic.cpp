/*
 * Deletes the instructions named by a list of ids in one service call. The caller gets an empty
 * response or one error, not an outcome for each id.
 */
#include "cmd/velkserver/internal/logic/v2/instruction/batch_delete_instruction_logic.h"

#include "framework/record/write.h"
#include "cmd/velkserver/internal/logic/v2/instruction/common.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::instruction {

Answer<types::BatchDeleteInstructionResponse> BatchDeleteInstructionLogic::BatchDeleteInstruction(
    const types::BatchDeleteInstructionRequest& req) {
  auto log = MethodLogger("BatchDeleteInstruction", req);
  // Despite its singular name, id is a list; an empty one is refused before the service is looked
  // up.
  if (req.id.empty()) {
    log.Error("req.ids is nil");
    return Fail(entity::BadRequestParameter);
  }
  log.Info("do BatchDeleteInstruction...");
  auto* s = Instructions(svcCtx);
  if (s == nullptr) return Fail(entity::ServerInternalError);
  log.Debug("[BatchDeleteInstruction] invoke TerminalPushClient.BatchDeleteInstruction, ids:" +
            framework::record::ToJson(req.id));
  // An error goes back to the caller without being logged here.
  if (auto st = s->BatchDeleteInstruction(ctx, req.id); !st) return Fail(st.error());
  log.Debug("do BatchDeleteInstruction completed...");
  return types::BatchDeleteInstructionResponse{};
}

}  // namespace velk::logic::instruction
