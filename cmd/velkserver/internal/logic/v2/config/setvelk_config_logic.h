/*
 * Declares the logic class that sets the velk type; a request with an empty type is refused.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config.h"

namespace velk::logic::config {

class SetvelkConfigLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::SetVelkConfigResponse> SetvelkConfig(const types::SetVelkConfigRequest& req);
};

}  // namespace velk::logic::config
