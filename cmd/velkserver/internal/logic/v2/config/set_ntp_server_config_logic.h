/*
 * Declares the handler that saves the NTP server address given in the request and stamps its
 * global version.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config.h"

namespace velk::logic::config {

class SetNTPServerConfigLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::SetNTPServerConfigResponse> SetNTPServerConfig(const types::SetNTPServerConfigRequest& req);
};

}  // namespace velk::logic::config
