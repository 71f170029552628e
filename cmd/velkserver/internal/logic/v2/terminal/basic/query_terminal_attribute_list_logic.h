/*
 * Declares the handler for terminal attribute list queries, which gets its context and services
 * through the constructors inherited from LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal.h"

namespace velk::logic::terminal::basic {

class QueryTerminalAttributeListLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::QueryTerminalAttributeListResponse> QueryTerminalAttributeList(
      const types::QueryTerminalAttributeListRequest& req);
};

}  // namespace velk::logic::terminal::basic
