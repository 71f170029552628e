/*
 * Declares the handler that reads the user domain permission config; it is called without a
 * request argument.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config.h"

namespace velk::logic::config {

class GetUserDomainPermissionConfigLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetUserDomainPermissionConfigResponse> GetUserDomainPermissionConfig();
};

}  // namespace velk::logic::config
