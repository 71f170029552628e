/*
 * Declares the handler that deletes a single terminal group, with constructors, context and
 * services coming from LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal_group.h"

namespace velk::logic::terminal::group {

class DeleteTerminalGroupLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::DeleteTerminalGroupResponse> DeleteTerminalGroup(const types::DeleteTerminalGroupRequest& req);
};

}  // namespace velk::logic::terminal::group
