/*
 * Declares the handler for terminal updates, which adds one operation to LogicBase and keeps no
 * state of its own.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal.h"

namespace velk::logic::terminal::basic {

class UpdateTerminalLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::UpdateTerminalResponse> UpdateTerminal(const types::UpdateTerminalRequest& req);
};

}  // namespace velk::logic::terminal::basic
