/*
 * Declares the endpoint class for UpdateUserRoles, whose handler ignores the request and returns
 * NoOperation, so roles stay unchanged.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_relation.h"

namespace velk::logic::user::relation {

class UpdateUserRolesLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::UpdateUserRolesResponse> UpdateUserRoles(const types::UpdateUserRolesRequest& req);
};

}  // namespace velk::logic::user::relation
