/*
 * Declares the logic class that deletes many instructions by id and answers for the batch as one
 * success or error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/instruction.h"

namespace velk::logic::instruction {

class BatchDeleteInstructionLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchDeleteInstructionResponse> BatchDeleteInstruction(const types::BatchDeleteInstructionRequest& req);
};

}  // namespace velk::logic::instruction
