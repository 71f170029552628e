/*
 * Declares the request handler that removes one terminal from one group; constructors come from
 * LogicBase, and failures return an error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal_relation.h"

namespace velk::logic::terminal::relation {

class RemoveTerminalFromGroupLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::RemoveTerminalFromGroupResponse> RemoveTerminalFromGroup(
      const types::RemoveTerminalFromGroupRequest& req);
};

}  // namespace velk::logic::terminal::relation
