/*
 * Declares the delete route for an HBAC rule between a user group and a terminal group; the
 * implementation returns NoOperation and deletes nothing.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_group.h"

namespace velk::logic::user::group {

class DeleteUserGroupTerminalGroupHbacRuleLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::DeleteUserGroupTerminalGroupHbacRuleResponse> DeleteUserGroupTerminalGroupHbacRule(
      const types::DeleteUserGroupTerminalGroupHbacRuleRequest& req);
};

}  // namespace velk::logic::user::group
