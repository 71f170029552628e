/*
 * Declares the request handler that adds a list of terminals to one organization; constructors
 * come from LogicBase, and failures return an error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal_relation.h"

namespace velk::logic::terminal::relation {

class BatchAddTerminalToOrganizationLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchAddTerminalToOrganizationResponse> BatchAddTerminalToOrganization(
      const types::BatchAddTerminalToOrganizationRequest& req);
};

}  // namespace velk::logic::terminal::relation
