/*
 * Declares the endpoint class for BatchRemoveUserFromOrganization, whose handler ignores the
 * request and returns NoOperation, so memberships stay as they are.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_relation.h"

namespace velk::logic::user::relation {

class BatchRemoveUserFromOrganizationLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchRemoveUserFromOrganizationResponse> BatchRemoveUserFromOrganization(
      const types::BatchRemoveUserFromOrganizationRequest& req);
};

}  // namespace velk::logic::user::relation
