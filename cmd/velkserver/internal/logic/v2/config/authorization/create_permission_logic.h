/*
 * Declares the permission creation operation; its definition does not read the request and answers
 * NoOperation, so nothing is stored.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config_authorization.h"

namespace velk::logic::config::authorization {

class CreatePermissionLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::CreatePermissionResponse> CreatePermission(const types::CreatePermissionRequest& req);
};

}  // namespace velk::logic::config::authorization
