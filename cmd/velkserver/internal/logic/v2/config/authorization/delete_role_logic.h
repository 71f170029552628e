/*
 * Declares the operation that takes a request to delete a role; the class adds no state to
 * LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config_authorization.h"

namespace velk::logic::config::authorization {

class DeleteRoleLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::DeleteRoleResponse> DeleteRole(const types::DeleteRoleRequest& req);
};

}  // namespace velk::logic::config::authorization
