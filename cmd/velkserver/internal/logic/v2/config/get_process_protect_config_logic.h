/*
 * Declares the handler that reads the process protect config, with no request argument to fill in.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config.h"

namespace velk::logic::config {

class GetProcessProtectConfigLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetProcessProtectConfigResponse> GetProcessProtectConfig();
};

}  // namespace velk::logic::config
