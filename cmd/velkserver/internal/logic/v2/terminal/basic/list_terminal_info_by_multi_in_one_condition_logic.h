/*
 * Declares the endpoint logic that lists terminals with their details, selected by one fuzzy
 * keyword instead of a structured filter.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal.h"

namespace velk::logic::terminal::basic {

class ListTerminalInfoByMultiInOneConditionLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListTerminalInfoByMultiInOneConditionResponse> ListTerminalInfoByMultiInOneCondition(
      const types::ListTerminalInfoByMultiInOneConditionRequest& req);
};

}  // namespace velk::logic::terminal::basic
