/*
 * Declares the operation that takes a request to delete a permission; the class adds no state to
 * LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config_authorization.h"

namespace velk::logic::config::authorization {

class DeletePermissionLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::DeletePermissionResponse> DeletePermission(const types::DeletePermissionRequest& req);
};

}  // namespace velk::logic::config::authorization
