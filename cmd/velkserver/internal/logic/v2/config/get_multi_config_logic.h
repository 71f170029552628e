/*
 * Declares the handler that fetches configs by a filter, which it takes as a GetMultiConfigRequest
 * by const reference.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config.h"

namespace velk::logic::config {

class GetMultiConfigLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetMultiConfigResponse> GetMultiConfig(const types::GetMultiConfigRequest& req);
};

}  // namespace velk::logic::config
