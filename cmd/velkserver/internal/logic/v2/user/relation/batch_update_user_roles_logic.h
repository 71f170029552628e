/*
 * Declares the endpoint class for BatchUpdateUserRoles, whose handler ignores the request and
 * returns NoOperation, so roles stay unchanged.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_relation.h"

namespace velk::logic::user::relation {

class BatchUpdateUserRolesLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchUpdateUserRolesResponse> BatchUpdateUserRoles(const types::BatchUpdateUserRolesRequest& req);
};

}  // namespace velk::logic::user::relation
