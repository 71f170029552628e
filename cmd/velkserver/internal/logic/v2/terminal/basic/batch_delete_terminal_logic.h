/*
 * Declares the endpoint logic that deletes several terminals with one request and reports the
 * batch result in its response.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal.h"

namespace velk::logic::terminal::basic {

class BatchDeleteTerminalLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchDeleteTerminalResponse> BatchDeleteTerminal(const types::BatchDeleteTerminalRequest& req);
};

}  // namespace velk::logic::terminal::basic
