/*
 * Declares the endpoint class that adds several users to one organization and reports the refused
 * ones in its response.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_relation.h"

namespace velk::logic::user::relation {

class BatchAddUserToOrganizationLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchAddUserToOrganizationResponse> BatchAddUserToOrganization(
      const types::BatchAddUserToOrganizationRequest& req);
};

}  // namespace velk::logic::user::relation
