/*
 * Declares the request handler that lists peripherals page by page; constructors come from
 * LogicBase, and failures come back as an error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/peripheral.h"

namespace velk::logic::terminal::peripheral {

class ListTerminalPeripheralsLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListTerminalPeripheralsResponse> ListTerminalPeripherals(
      const types::ListTerminalPeripheralsRequest& req);
};

}  // namespace velk::logic::terminal::peripheral
