/*
 * Declares the logic class that reads many instructions by outer id, differing from its siblings
 * in the lookup key alone.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/instruction.h"

namespace velk::logic::instruction {

class BatchGetInstructionByOuterIdLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchGetInstructionByOuterIdResponse> BatchGetInstructionByOuterId(const types::BatchGetInstructionByOuterIdRequest& req);
};

}  // namespace velk::logic::instruction
