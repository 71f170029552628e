/*
 * Declares the request handler that creates one peripheral; constructors come from LogicBase, and
 * the call answers with a response or an error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/peripheral.h"

namespace velk::logic::terminal::peripheral {

class CreateTerminalPeripheralLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::CreateTerminalPeripheralResponse> CreateTerminalPeripheral(
      const types::CreateTerminalPeripheralRequest& req);
};

}  // namespace velk::logic::terminal::peripheral
