/*
 * Declares the operation that takes a role info request by id; context and services come through
 * the LogicBase constructors.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config_authorization.h"

namespace velk::logic::config::authorization {

class GetRoleInfoByIdLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetRoleInfoByIdResponse> GetRoleInfoById(const types::GetRoleInfoByIdRequest& req);
};

}  // namespace velk::logic::config::authorization
