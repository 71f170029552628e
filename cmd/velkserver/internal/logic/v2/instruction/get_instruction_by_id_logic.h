/*
 * Declares the logic class that reads one instruction by its own id, optionally asking for its
 * content too.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/instruction.h"

namespace velk::logic::instruction {

class GetInstructionByIdLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetInstructionByIdResponse> GetInstructionById(const types::GetInstructionByIdRequest& req);
};

}  // namespace velk::logic::instruction
