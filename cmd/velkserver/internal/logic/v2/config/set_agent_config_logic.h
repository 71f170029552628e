/*
 * Declares the handler that saves the agent's JSON config text from a request and refuses an empty
 * one.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config.h"

namespace velk::logic::config {

class SetAgentConfigLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::SetAgentConfigResponse> SetAgentConfig(const types::SetAgentConfigRequest& req);
};

}  // namespace velk::logic::config
