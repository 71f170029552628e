/*
 * Declares the read of the file monitor config; it takes no request and relies on inherited
 * context.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config.h"

namespace velk::logic::config {

class GetFileMonitorConfigLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetFileMonitorConfigResponse> GetFileMonitorConfig();
};

}  // namespace velk::logic::config
