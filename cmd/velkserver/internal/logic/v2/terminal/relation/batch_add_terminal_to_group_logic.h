/*
 * Declares the request handler that adds a list of terminals to one group; constructors come from
 * LogicBase, and failures return an error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal_relation.h"

namespace velk::logic::terminal::relation {

class BatchAddTerminalToGroupLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchAddTerminalToGroupResponse> BatchAddTerminalToGroup(
      const types::BatchAddTerminalToGroupRequest& req);
};

}  // namespace velk::logic::terminal::relation
