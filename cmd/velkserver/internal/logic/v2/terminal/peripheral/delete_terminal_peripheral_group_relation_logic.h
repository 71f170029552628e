/*
 * Declares the request handler that unlinks one peripheral from one group; constructors come from
 * LogicBase, and the call answers with a response or an error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/peripheral.h"

namespace velk::logic::terminal::peripheral {

class DeleteTerminalPeripheralGroupRelationLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::DeleteTerminalPeripheralGroupRelationResponse> DeleteTerminalPeripheralGroupRelation(
      const types::DeleteTerminalPeripheralGroupRelationRequest& req);
};

}  // namespace velk::logic::terminal::peripheral
