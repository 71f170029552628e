/*
 * Declares the role creation operation; its definition leaves the request unread and answers
 * NoOperation, so no role is stored.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config_authorization.h"

namespace velk::logic::config::authorization {

class CreateRoleLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::CreateRoleResponse> CreateRole(const types::CreateRoleRequest& req);
};

}  // namespace velk::logic::config::authorization
