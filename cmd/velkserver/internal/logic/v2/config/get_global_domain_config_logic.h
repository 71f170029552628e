/*
 * Declares the parameterless handler for reading the global domain config, built with the
 * constructors inherited from LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config.h"

namespace velk::logic::config {

class GetGlobalDomainConfigLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetGlobalDomainConfigResponse> GetGlobalDomainConfig();
};

}  // namespace velk::logic::config
