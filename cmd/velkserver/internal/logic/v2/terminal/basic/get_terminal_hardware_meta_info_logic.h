/*
 * Declares the endpoint logic that reads the hardware metadata of one terminal, using a request
 * that carries the terminal id.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal.h"

namespace velk::logic::terminal::basic {

class GetTerminalHardwareMetaInfoLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetTerminalHardwareMetaInfoResponse> GetTerminalHardwareMetaInfo(
      const types::GetTerminalHardwareMetaInfoRequest& req);
};

}  // namespace velk::logic::terminal::basic
