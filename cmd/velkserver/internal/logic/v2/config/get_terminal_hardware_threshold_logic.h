/*
 * Declares the handler that reads the terminal hardware threshold, with no request argument and
 * with LogicBase's constructors.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config.h"

namespace velk::logic::config {

class GetTerminalHardwareThresholdLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetTerminalHardwareThresholdResponse> GetTerminalHardwareThreshold();
};

}  // namespace velk::logic::config
