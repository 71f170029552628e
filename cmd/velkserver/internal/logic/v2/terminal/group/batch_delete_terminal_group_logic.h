/*
 * Declares the handler that deletes terminal groups in batches, relying on LogicBase for its
 * constructors, context and access to services.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal_group.h"

namespace velk::logic::terminal::group {

class BatchDeleteTerminalGroupLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchDeleteTerminalGroupResponse> BatchDeleteTerminalGroup(const types::BatchDeleteTerminalGroupRequest& req);
};

}  // namespace velk::logic::terminal::group
