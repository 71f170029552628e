/*
 * Declares the handler that saves the process monitor list given in the request and stamps its
 * global version.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config.h"

namespace velk::logic::config {

class SetProcessMonitorConfigLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::SetProcessMonitorConfigResponse> SetProcessMonitorConfig(
      const types::SetProcessMonitorConfigRequest& req);
};

}  // namespace velk::logic::config
