/*
 * Declares the endpoint logic that lists hardware runtime records, with a request that serves as
 * the filter for the query.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal.h"

namespace velk::logic::terminal::basic {

class ListTerminalHardwareRuntimeInfoLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListTerminalHardwareRuntimeInfoResponse> ListTerminalHardwareRuntimeInfo(
      const types::ListTerminalHardwareRuntimeInfoRequest& req);
};

}  // namespace velk::logic::terminal::basic
