/*
 * Declares the logic class for creating instructions in bulk; an empty list is an error, not a
 * successful no-op.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/instruction.h"

namespace velk::logic::instruction {

class BatchCreateInstructionsLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchCreateInstructionsResponse> BatchCreateInstructions(const types::BatchCreateInstructionsRequest& req);
};

}  // namespace velk::logic::instruction
