/*
 * Declares the endpoint class that removes one user from one group and answers an empty record
 * when the service succeeds.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_relation.h"

namespace velk::logic::user::relation {

class RemoveUserFromGroupLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::RemoveUserFromGroupResponse> RemoveUserFromGroup(const types::RemoveUserFromGroupRequest& req);
};

}  // namespace velk::logic::user::relation
