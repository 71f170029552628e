/*
 * Declares the handler that saves the file monitor config given in the request and stamps its
 * global version.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config.h"

namespace velk::logic::config {

class SetFileMonitorConfigLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::SetFileMonitorConfigResponse> SetFileMonitorConfig(const types::SetFileMonitorConfigRequest& req);
};

}  // namespace velk::logic::config
