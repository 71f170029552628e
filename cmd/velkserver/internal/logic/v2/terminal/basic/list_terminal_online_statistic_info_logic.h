/*
 * Declares the endpoint logic that lists online statistics of terminals page by page, with an
 * optional filter on time.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal.h"

namespace velk::logic::terminal::basic {

class ListTerminalOnlineStatisticInfoLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListTerminalOnlineStatisticInfoResponse> ListTerminalOnlineStatisticInfo(
      const types::ListTerminalOnlineStatisticInfoRequest& req);
};

}  // namespace velk::logic::terminal::basic
