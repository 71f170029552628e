/*
 * Declares the logic class that deletes one instruction by outer id; success is shown by an empty
 * response without error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/instruction.h"

namespace velk::logic::instruction {

class DeleteInstructionByOuterIdLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::DeleteInstructionByOuterIdResponse> DeleteInstructionByOuterId(const types::DeleteInstructionByOuterIdRequest& req);
};

}  // namespace velk::logic::instruction
