/*
 * Declares the logic class that sets the hardware threshold of terminals; requests with too small
 * a multiplier come back as errors.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config.h"

namespace velk::logic::config {

class SetTerminalHardwareThresholdLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::SetTerminalHardwareThresholdResponse> SetTerminalHardwareThreshold(
      const types::SetTerminalHardwareThresholdRequest& req);
};

}  // namespace velk::logic::config
