/*
 * Declares the request handler that removes a list of terminals from one organization;
 * constructors come from LogicBase, and failures return an error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal_relation.h"

namespace velk::logic::terminal::relation {

class BatchRemoveTerminalFromOrganizationLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchRemoveTerminalFromOrganizationResponse> BatchRemoveTerminalFromOrganization(
      const types::BatchRemoveTerminalFromOrganizationRequest& req);
};

}  // namespace velk::logic::terminal::relation
