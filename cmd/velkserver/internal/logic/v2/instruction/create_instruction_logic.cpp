/*
 * Creates one instruction from the request and returns it in API form. The method checks no
 * request fields itself. The returned instruction is built from what the service hands back, not
 * from the request, so it shows what the service reported.
 */
#include "cmd/velkserver/internal/logic/v2/instruction/create_instruction_logic.h"

#include "cmd/velkserver/internal/convert/instruction.h"
#include "cmd/velkserver/internal/convert/terminal.h"
#include "cmd/velkserver/internal/logic/v2/instruction/common.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::instruction {

Answer<types::CreateInstructionResponse> CreateInstructionLogic::CreateInstruction(
    const types::CreateInstructionRequest& req) {
  auto log = MethodLogger("CreateInstruction", req);
  log.Info("CreateInstruction do CreateInstruction...");
  auto* s = Instructions(svcCtx);
  if (s == nullptr) return Fail(entity::ServerInternalError);
  auto created = s->CreateInstruction(ctx, *apiconvert::ApiCreateInstruction2Entity(&req));
  if (!created) {
    log.Error("CreateInstruction invoke terminalPushservice.CreateInstruction failed, error " + created.error().Text());
    return Fail(created.error());
  }
  log.Info("CreateInstruction invoke terminalPushservice.CreateInstruction success");
  types::CreateInstructionResponse out;
  // The converter takes a pointer, so it gets the address of the value inside created.
  out.instruction = apiconvert::EntityInstruction2Api(&*created);
  return out;
}

}  // namespace velk::logic::instruction
