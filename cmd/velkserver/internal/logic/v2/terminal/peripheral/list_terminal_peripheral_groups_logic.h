/*
 * Declares the request handler that lists peripheral groups by filter and page; constructors come
 * from LogicBase, and failures come back as an error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/peripheral.h"

namespace velk::logic::terminal::peripheral {

class ListTerminalPeripheralGroupsLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListTerminalPeripheralGroupsResponse> ListTerminalPeripheralGroups(
      const types::ListTerminalPeripheralGroupsRequest& req);
};

}  // namespace velk::logic::terminal::peripheral
