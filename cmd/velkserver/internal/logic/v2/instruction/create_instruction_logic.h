/*
 * Declares the logic class that creates a single instruction and gives the created instruction
 * back in its response.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/instruction.h"

namespace velk::logic::instruction {

class CreateInstructionLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::CreateInstructionResponse> CreateInstruction(const types::CreateInstructionRequest& req);
};

}  // namespace velk::logic::instruction
