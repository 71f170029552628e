/*
 * Declares the logic class that reads many instructions by custom key; the single-key read is a
 * class of its own.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/instruction.h"

namespace velk::logic::instruction {

class BatchGetInstructionByCustomKeyLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchGetInstructionByCustomKeyResponse> BatchGetInstructionByCustomKey(const types::BatchGetInstructionByCustomKeyRequest& req);
};

}  // namespace velk::logic::instruction
