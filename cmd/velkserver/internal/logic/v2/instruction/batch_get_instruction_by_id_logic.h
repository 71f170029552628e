/*
 * Declares the logic class that reads many instructions by id, with the request choosing whether
 * their content is wanted.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/instruction.h"

namespace velk::logic::instruction {

class BatchGetInstructionByIdLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchGetInstructionByIdResponse> BatchGetInstructionById(const types::BatchGetInstructionByIdRequest& req);
};

}  // namespace velk::logic::instruction
