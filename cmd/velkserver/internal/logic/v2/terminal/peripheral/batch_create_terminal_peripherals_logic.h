/*
 * Declares the handler that creates terminal peripherals in batches, relying on LogicBase for its
 * constructors, context and services.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/peripheral.h"

namespace velk::logic::terminal::peripheral {

class BatchCreateTerminalPeripheralsLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchCreateTerminalPeripheralsResponse> BatchCreateTerminalPeripherals(
      const types::BatchCreateTerminalPeripheralsRequest& req);
};

}  // namespace velk::logic::terminal::peripheral
