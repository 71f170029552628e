/*
 * Declares the handler that reads the flush interval; it takes no request and answers with a
 * GetFlushIntervalResponse.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config.h"

namespace velk::logic::config {

class GetFlushIntervalConfigLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetFlushIntervalResponse> GetFlushIntervalConfig();
};

}  // namespace velk::logic::config
