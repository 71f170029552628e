/*
 * Declares the batch update endpoint, whose implementation ignores its request and answers
 * NoOperation without changing a terminal.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal.h"

namespace velk::logic::terminal::basic {

class BatchUpdateTerminalLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchUpdateTerminalResponse> BatchUpdateTerminal(const types::BatchUpdateTerminalRequest& req);
};

}  // namespace velk::logic::terminal::basic
