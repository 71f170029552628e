/*
 * Declares the request handler that links one peripheral to one group; constructors come from
 * LogicBase, and the call answers with a response or an error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/peripheral.h"

namespace velk::logic::terminal::peripheral {

class CreateTerminalPeripheralGroupRelationLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::CreateTerminalPeripheralGroupRelationResponse> CreateTerminalPeripheralGroupRelation(
      const types::CreateTerminalPeripheralGroupRelationRequest& req);
};

}  // namespace velk::logic::terminal::peripheral
