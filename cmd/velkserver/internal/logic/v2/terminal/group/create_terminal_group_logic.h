/*
 * Declares the handler that creates a single terminal group, with constructors, context and
 * services coming from LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal_group.h"

namespace velk::logic::terminal::group {

class CreateTerminalGroupLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::CreateTerminalGroupResponse> CreateTerminalGroup(const types::CreateTerminalGroupRequest& req);
};

}  // namespace velk::logic::terminal::group
