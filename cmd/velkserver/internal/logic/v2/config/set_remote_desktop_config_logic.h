/*
 * Declares the logic class for switching remote desktop on or off; its work runs on the context
 * inherited from LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config.h"

namespace velk::logic::config {

class SetRemoteDesktopConfigLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::SetRemoteDesktopConfigResponse> SetRemoteDesktopConfig(const types::SetRemoteDesktopConfigRequest& req);
};

}  // namespace velk::logic::config
