/*
 * Declares the handler for deleting an HBAC rule between a user group and an organization, using
 * the constructors inherited from LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_group.h"

namespace velk::logic::user::group {

class DeleteUserGroupOrganizationHbacRuleLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::DeleteUserGroupOrganizationHbacRuleResponse> DeleteUserGroupOrganizationHbacRule(
      const types::DeleteUserGroupOrganizationHbacRuleRequest& req);
};

}  // namespace velk::logic::user::group
