/*
 * Declares the endpoint class for RemoveUserFromOrganization, whose answer depends wholly on what
 * the terminal user relation service returns.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_relation.h"

namespace velk::logic::user::relation {

class RemoveUserFromOrganizationLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::RemoveUserFromOrganizationResponse> RemoveUserFromOrganization(
      const types::RemoveUserFromOrganizationRequest& req);
};

}  // namespace velk::logic::user::relation
