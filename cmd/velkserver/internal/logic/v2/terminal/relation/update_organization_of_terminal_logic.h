/*
 * Declares the request handler that changes the organization of one terminal; constructors come
 * from LogicBase, and failures return an error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal_relation.h"

namespace velk::logic::terminal::relation {

class UpdateOrganizationOfTerminalLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::UpdateOrganizationOfTerminalResponse> UpdateOrganizationOfTerminal(
      const types::UpdateOrganizationOfTerminalRequest& req);
};

}  // namespace velk::logic::terminal::relation
