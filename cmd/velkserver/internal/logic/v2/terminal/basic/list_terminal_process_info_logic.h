/*
 * Declares the endpoint logic that lists terminal processes, with a request that carries both the
 * filter and the paging.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal.h"

namespace velk::logic::terminal::basic {

class ListTerminalProcessInfoLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListTerminalProcessInfoResponse> ListTerminalProcessInfo(
      const types::ListTerminalProcessInfoRequest& req);
};

}  // namespace velk::logic::terminal::basic
