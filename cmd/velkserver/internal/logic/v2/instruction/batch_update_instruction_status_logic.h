/*
 * Declares the logic class for bulk status updates, whose answer carries a batch response instead
 * of a bare success or error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/instruction.h"

namespace velk::logic::instruction {

class BatchUpdateInstructionStatusLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchUpdateInstructionStatusResponse> BatchUpdateInstructionStatus(const types::BatchUpdateInstructionStatusRequest& req);
};

}  // namespace velk::logic::instruction
