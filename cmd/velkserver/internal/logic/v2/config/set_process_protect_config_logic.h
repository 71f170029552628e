/*
 * Declares the logic class that answers a request to set the process protect config, built through
 * the constructors of LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config.h"

namespace velk::logic::config {

class SetProcessProtectConfigLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::SetProcessProtectConfigResponse> SetProcessProtectConfig(
      const types::SetProcessProtectConfigRequest& req);
};

}  // namespace velk::logic::config
