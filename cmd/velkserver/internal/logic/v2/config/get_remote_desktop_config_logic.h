/*
 * Declares the handler that reads the remote desktop config; it is called without a request
 * argument.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config.h"

namespace velk::logic::config {

class GetRemoteDesktopConfigLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetRemoteDesktopConfigResponse> GetRemoteDesktopConfig();
};

}  // namespace velk::logic::config
