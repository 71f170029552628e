/*
 * Declares the handler that reports, without a request argument, whether local users are enabled.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config.h"

namespace velk::logic::config {

class GetLocalUserEnableLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetLocalUserEnableResponse> GetLocalUserEnable();
};

}  // namespace velk::logic::config
