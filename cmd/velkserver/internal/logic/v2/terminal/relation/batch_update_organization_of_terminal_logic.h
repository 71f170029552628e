/*
 * Declares the request handler that changes the organization of a list of terminals; constructors
 * come from LogicBase, and failures return an error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal_relation.h"

namespace velk::logic::terminal::relation {

class BatchUpdateOrganizationOfTerminalLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchUpdateOrganizationOfTerminalResponse> BatchUpdateOrganizationOfTerminal(
      const types::BatchUpdateOrganizationOfTerminalRequest& req);
};

}  // namespace velk::logic::terminal::relation
