/*
 * Declares the logic class that deletes one instruction by its own id, through the context's
 * instruction service.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/instruction.h"

namespace velk::logic::instruction {

class DeleteInstructionLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::DeleteInstructionResponse> DeleteInstruction(const types::DeleteInstructionRequest& req);
};

}  // namespace velk::logic::instruction
