/*
 * Declares the endpoint class for UpdateOrganizationOfUser, whose handler ignores the request and
 * returns NoOperation, so it moves no user.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_relation.h"

namespace velk::logic::user::relation {

class UpdateOrganizationOfUserLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::UpdateOrganizationOfUserResponse> UpdateOrganizationOfUser(
      const types::UpdateOrganizationOfUserRequest& req);
};

}  // namespace velk::logic::user::relation
