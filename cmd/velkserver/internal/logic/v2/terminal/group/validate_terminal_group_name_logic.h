/*
 * Declares the handler behind the group name validation route, which inherits its constructors
 * from LogicBase and adds a single operation.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal_group.h"

namespace velk::logic::terminal::group {

class ValidateTerminalGroupNameLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ValidateTerminalGroupNameResponse> ValidateTerminalGroupName(const types::ValidateTerminalGroupNameRequest& req);
};

}  // namespace velk::logic::terminal::group
