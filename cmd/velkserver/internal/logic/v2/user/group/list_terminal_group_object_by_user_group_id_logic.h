/*
 * Declares the lookup of terminal group objects by user group id, a read request served by a class
 * with no fields of its own.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_group.h"

namespace velk::logic::user::group {

class ListTerminalGroupObjectByUserGroupIdLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListTerminalGroupObjectByUserGroupIdResponse> ListTerminalGroupObjectByUserGroupId(
      const types::ListTerminalGroupObjectByUserGroupIdRequest& req);
};

}  // namespace velk::logic::user::group
