/*
 * Declares the endpoint logic that deletes a single terminal, named by the terminal id in the
 * request.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal.h"

namespace velk::logic::terminal::basic {

class DeleteTerminalLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::DeleteTerminalResponse> DeleteTerminal(const types::DeleteTerminalRequest& req);
};

}  // namespace velk::logic::terminal::basic
