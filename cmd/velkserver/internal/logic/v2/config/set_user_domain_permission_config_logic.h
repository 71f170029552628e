/*
 * Declares the logic class that updates user domain permissions, sending on a partial change
 * rather than a whole replacement config.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config.h"

namespace velk::logic::config {

class SetUserDomainPermissionConfigLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::SetUserDomainPermissionConfigResponse> SetUserDomainPermissionConfig(
      const types::SetUserDomainPermissionConfigRequest& req);
};

}  // namespace velk::logic::config
