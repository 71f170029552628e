/*
 * Declares the request handler that creates a peripheral group; constructors come from LogicBase,
 * and the call answers with a response or an error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/peripheral.h"

namespace velk::logic::terminal::peripheral {

class CreateTerminalPeripheralGroupLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::CreateTerminalPeripheralGroupResponse> CreateTerminalPeripheralGroup(
      const types::CreateTerminalPeripheralGroupRequest& req);
};

}  // namespace velk::logic::terminal::peripheral
