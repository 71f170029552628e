/*
 * Declares the handler that updates the global domain config from a request it takes by const
 * reference.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config.h"

namespace velk::logic::config {

class SetGlobalDomainConfigLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::SetGlobalDomainConfigResponse> SetGlobalDomainConfig(const types::SetGlobalDomainConfigRequest& req);
};

}  // namespace velk::logic::config
