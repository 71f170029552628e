/*
 * Declares the operation that takes a request to update a role; the class adds no state to
 * LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config_authorization.h"

namespace velk::logic::config::authorization {

class UpdateRoleLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::UpdateRoleResponse> UpdateRole(const types::UpdateRoleRequest& req);
};

}  // namespace velk::logic::config::authorization
