/*
 * Declares the request handler that updates a peripheral group; constructors come from LogicBase,
 * and the call answers with a response or an error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/peripheral.h"

namespace velk::logic::terminal::peripheral {

class UpdateTerminalPeripheralGroupLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::UpdateTerminalPeripheralGroupResponse> UpdateTerminalPeripheralGroup(
      const types::UpdateTerminalPeripheralGroupRequest& req);
};

}  // namespace velk::logic::terminal::peripheral
