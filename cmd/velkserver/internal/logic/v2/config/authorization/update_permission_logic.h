/*
 * Declares the permission update operation; its definition does not read the request and answers
 * NoOperation, so nothing is changed.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config_authorization.h"

namespace velk::logic::config::authorization {

class UpdatePermissionLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::UpdatePermissionResponse> UpdatePermission(const types::UpdatePermissionRequest& req);
};

}  // namespace velk::logic::config::authorization
