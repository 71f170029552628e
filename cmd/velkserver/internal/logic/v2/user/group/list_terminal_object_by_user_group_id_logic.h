/*
 * Declares the lookup of terminal objects by user group id, with context and services reached
 * through the LogicBase it derives from.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_group.h"

namespace velk::logic::user::group {

class ListTerminalObjectByUserGroupIdLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListTerminalObjectByUserGroupIdResponse> ListTerminalObjectByUserGroupId(
      const types::ListTerminalObjectByUserGroupIdRequest& req);
};

}  // namespace velk::logic::user::group
