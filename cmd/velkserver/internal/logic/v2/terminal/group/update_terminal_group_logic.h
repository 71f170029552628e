/*
 * Declares the handler that updates a single terminal group, with constructors, context and
 * services coming from LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal_group.h"

namespace velk::logic::terminal::group {

class UpdateTerminalGroupLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::UpdateTerminalGroupResponse> UpdateTerminalGroup(const types::UpdateTerminalGroupRequest& req);
};

}  // namespace velk::logic::terminal::group
