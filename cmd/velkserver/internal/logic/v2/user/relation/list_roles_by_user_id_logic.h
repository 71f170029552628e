/*
 * Declares the endpoint class that answers one page of a user's roles together with the total the
 * service reports.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_relation.h"

namespace velk::logic::user::relation {

class ListRolesByUserIdLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListRolesByUserIdResponse> ListRolesByUserId(const types::ListRolesByUserIdRequest& req);
};

}  // namespace velk::logic::user::relation
