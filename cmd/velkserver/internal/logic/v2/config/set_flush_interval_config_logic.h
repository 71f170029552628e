/*
 * Declares the handler that saves the flush interval given in the request and stamps its global
 * version.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config.h"

namespace velk::logic::config {

class SetFlushIntervalConfigLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::SetFlushIntervalResponse> SetFlushIntervalConfig(const types::SetFlushIntervalRequest& req);
};

}  // namespace velk::logic::config
