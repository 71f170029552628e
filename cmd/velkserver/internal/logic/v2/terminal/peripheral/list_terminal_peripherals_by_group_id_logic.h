/*
 * Declares the request handler that lists peripherals for a group id; constructors come from
 * LogicBase, and the call answers with a response or an error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/peripheral.h"

namespace velk::logic::terminal::peripheral {

class ListTerminalPeripheralsByGroupIdLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListTerminalPeripheralsByGroupIdResponse> ListTerminalPeripheralsByGroupId(
      const types::ListTerminalPeripheralsByGroupIdRequest& req);
};

}  // namespace velk::logic::terminal::peripheral
