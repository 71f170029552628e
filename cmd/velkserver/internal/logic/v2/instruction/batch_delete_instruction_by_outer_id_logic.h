/*
 * Declares the logic class for bulk deletion by outer id, the counterpart of
 * BatchDeleteInstructionLogic, which takes the instructions' own ids.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/instruction.h"

namespace velk::logic::instruction {

class BatchDeleteInstructionByOuterIdLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchDeleteInstructionByOuterIdResponse> BatchDeleteInstructionByOuterId(const types::BatchDeleteInstructionByOuterIdRequest& req);
};

}  // namespace velk::logic::instruction
