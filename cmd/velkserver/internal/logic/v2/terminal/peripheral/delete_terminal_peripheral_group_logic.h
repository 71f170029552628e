/*
 * Declares the request handler that deletes a peripheral group by id; constructors come from
 * LogicBase, and the call answers with a response or an error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/peripheral.h"

namespace velk::logic::terminal::peripheral {

class DeleteTerminalPeripheralGroupLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::DeleteTerminalPeripheralGroupResponse> DeleteTerminalPeripheralGroup(
      const types::DeleteTerminalPeripheralGroupRequest& req);
};

}  // namespace velk::logic::terminal::peripheral
