/*
 * Declares the logic class that reads one instruction by outer id; the batch form takes a list and
 * has its own class.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/instruction.h"

namespace velk::logic::instruction {

class GetInstructionByOuterIdLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetInstructionByOuterIdResponse> GetInstructionByOuterId(const types::GetInstructionByOuterIdRequest& req);
};

}  // namespace velk::logic::instruction
