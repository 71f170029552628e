/*
 * Declares the entry point for batch creation of HBAC rules between user groups and organizations,
 * with context and services inherited from LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_group.h"

namespace velk::logic::user::group {

class BatchCreateUserGroupOrganizationHbacRuleLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchCreateUserGroupOrganizationHbacRuleResponse> BatchCreateUserGroupOrganizationHbacRule(
      const types::BatchCreateUserGroupOrganizationHbacRuleRequest& req);
};

}  // namespace velk::logic::user::group
