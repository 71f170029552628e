/*
 * Deletes instructions by a list of outer ids with one service call. The success answer is an
 * empty response, so it gives no result per id.
 */
#include "cmd/velkserver/internal/logic/v2/instruction/batch_delete_instruction_by_outer_id_logic.h"

#include "framework/record/write.h"
#include "cmd/velkserver/internal/logic/v2/instruction/common.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::instruction {

Answer<types::BatchDeleteInstructionByOuterIdResponse>
BatchDeleteInstructionByOuterIdLogic::BatchDeleteInstructionByOuterId(
    const types::BatchDeleteInstructionByOuterIdRequest& req) {
  auto log = MethodLogger("BatchDeleteInstructionByOuterId", req);
  // An empty list is a bad request and never reaches the service.
  if (req.outer_ids.empty()) {
    log.Error("req.outerids is nil");
    return Fail(entity::BadRequestParameter);
  }
  log.Info("do BatchDeleteInstructionByOuterId...");
  auto* s = Instructions(svcCtx);
  if (s == nullptr) return Fail(entity::ServerInternalError);
  // Written before the call, so the debug line comes first even when the delete fails; that
  // failure is returned without a log line here.
  log.Debug("[BatchDeleteInstructionByOuterId] invoke TerminalPushClient.BatchDeleteInstructionByOuterId, ids:" +
            framework::record::ToJson(req.outer_ids));
  if (auto st = s->BatchDeleteInstructionByOuterId(ctx, req.outer_ids); !st) return Fail(st.error());
  log.Debug("do BatchDeleteInstructionByOuterId completed...");
  return types::BatchDeleteInstructionByOuterIdResponse{};
}

}  // namespace velk::logic::instruction
