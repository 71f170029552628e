/*
 * Declares the operation that takes a filtered role listing request; context and services come
 * through the LogicBase constructors.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config_authorization.h"

namespace velk::logic::config::authorization {

class ListRoleByFilterLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListRoleByFilterResponse> ListRoleByFilter(const types::ListRoleByFilterRequest& req);
};

}  // namespace velk::logic::config::authorization
