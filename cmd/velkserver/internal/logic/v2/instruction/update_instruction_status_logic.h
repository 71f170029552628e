/*
 * Declares the logic class that updates the status of one instruction and requires an instruction
 * id in the request.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/instruction.h"

namespace velk::logic::instruction {

class UpdateInstructionStatusLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::UpdateInstructionStatusResponse> UpdateInstructionStatus(const types::UpdateInstructionStatusRequest& req);
};

}  // namespace velk::logic::instruction
