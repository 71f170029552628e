/*
 * Declares the endpoint logic that lists terminals with their details, selected by an optional
 * filter and split into pages.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal.h"

namespace velk::logic::terminal::basic {

class ListTerminalInfoByFilterLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListTerminalInfoByFilterResponse> ListTerminalInfoByFilter(
      const types::ListTerminalInfoByFilterRequest& req);
};

}  // namespace velk::logic::terminal::basic
