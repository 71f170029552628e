/*
 * Declares the handler that reads the process monitor config; its constructors are those of
 * LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config.h"

namespace velk::logic::config {

class GetProcessMonitorConfigLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetProcessMonitorConfigResponse> GetProcessMonitorConfig();
};

}  // namespace velk::logic::config
