/*
 * Declares the handler that creates peripheral group relations in batches, relying on LogicBase
 * for its constructors, context and access to the services.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/peripheral.h"

namespace velk::logic::terminal::peripheral {

class BatchCreateTerminalPeripheralGroupRelationLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchCreateTerminalPeripheralGroupRelationResponse> BatchCreateTerminalPeripheralGroupRelation(
      const types::BatchCreateTerminalPeripheralGroupRelationRequest& req);
};

}  // namespace velk::logic::terminal::peripheral
