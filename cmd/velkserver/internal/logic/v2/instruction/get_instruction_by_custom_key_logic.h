/*
 * Declares the logic class that reads one instruction by custom key, answering with that
 * instruction or the service's error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/instruction.h"

namespace velk::logic::instruction {

class GetInstructionByCustomKeyLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetInstructionByCustomKeyResponse> GetInstructionByCustomKey(const types::GetInstructionByCustomKeyRequest& req);
};

}  // namespace velk::logic::instruction
