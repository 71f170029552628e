/*
 * Declares the handler that switches local users on or off according to the bool in the request.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config.h"

namespace velk::logic::config {

class SetLocalUserEnableLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::SetLocalUserEnableResponse> SetLocalUserEnable(const types::SetLocalUserEnableRequest& req);
};

}  // namespace velk::logic::config
