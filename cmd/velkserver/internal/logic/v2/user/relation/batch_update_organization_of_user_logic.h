/*
 * Declares the endpoint class that takes a BatchUpdateOrganizationOfUser request by const
 * reference and returns the matching response wrapped in an Answer.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_relation.h"

namespace velk::logic::user::relation {

class BatchUpdateOrganizationOfUserLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchUpdateOrganizationOfUserResponse> BatchUpdateOrganizationOfUser(
      const types::BatchUpdateOrganizationOfUserRequest& req);
};

}  // namespace velk::logic::user::relation
