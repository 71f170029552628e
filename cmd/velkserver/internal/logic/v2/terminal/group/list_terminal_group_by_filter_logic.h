/*
 * Declares the handler that lists terminal groups by filter and page, with constructors, context
 * and services coming from LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal_group.h"

namespace velk::logic::terminal::group {

class ListTerminalGroupByFilterLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListTerminalGroupByFilterResponse> ListTerminalGroupByFilter(const types::ListTerminalGroupByFilterRequest& req);
};

}  // namespace velk::logic::terminal::group
