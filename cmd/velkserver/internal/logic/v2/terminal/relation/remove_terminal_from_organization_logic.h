/*
 * Declares the request handler that removes one terminal from one organization; constructors come
 * from LogicBase, and failures return an error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal_relation.h"

namespace velk::logic::terminal::relation {

class RemoveTerminalFromOrganizationLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::RemoveTerminalFromOrganizationResponse> RemoveTerminalFromOrganization(
      const types::RemoveTerminalFromOrganizationRequest& req);
};

}  // namespace velk::logic::terminal::relation
