/*
 * Declares batch deletion of HBAC rules between user groups and organizations; the request is
 * taken by const reference and is not modified.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_group.h"

namespace velk::logic::user::group {

class BatchDeleteUserGroupOrganizationHbacRuleLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchDeleteUserGroupOrganizationHbacRuleResponse> BatchDeleteUserGroupOrganizationHbacRule(
      const types::BatchDeleteUserGroupOrganizationHbacRuleRequest& req);
};

}  // namespace velk::logic::user::group
