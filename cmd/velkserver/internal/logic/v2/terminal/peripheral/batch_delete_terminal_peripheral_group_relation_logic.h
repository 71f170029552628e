/*
 * Declares the handler for the batch deletion route of peripheral group relations, which takes its
 * constructors from LogicBase and adds one operation.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/peripheral.h"

namespace velk::logic::terminal::peripheral {

class BatchDeleteTerminalPeripheralGroupRelationLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchDeleteTerminalPeripheralGroupRelationResponse> BatchDeleteTerminalPeripheralGroupRelation(
      const types::BatchDeleteTerminalPeripheralGroupRelationRequest& req);
};

}  // namespace velk::logic::terminal::peripheral
