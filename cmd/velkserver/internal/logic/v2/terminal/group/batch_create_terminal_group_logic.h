/*
 * Declares the handler that creates terminal groups in batches, relying on LogicBase for its
 * constructors, context and access to services.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal_group.h"

namespace velk::logic::terminal::group {

class BatchCreateTerminalGroupLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchCreateTerminalGroupResponse> BatchCreateTerminalGroup(const types::BatchCreateTerminalGroupRequest& req);
};

}  // namespace velk::logic::terminal::group
