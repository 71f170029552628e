/*
 * Declares the handler that saves the file protect config given in the request and stamps its
 * global version.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config.h"

namespace velk::logic::config {

class SetFileProtectConfigLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::SetFileProtectConfigResponse> SetFileProtectConfig(const types::SetFileProtectConfigRequest& req);
};

}  // namespace velk::logic::config
