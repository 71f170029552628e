/*
 * Declares the handler that reads the NTP server config and takes no request argument.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config.h"

namespace velk::logic::config {

class GetNTPServerConfigLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetNTPServerConfigResponse> GetNTPServerConfig();
};

}  // namespace velk::logic::config
