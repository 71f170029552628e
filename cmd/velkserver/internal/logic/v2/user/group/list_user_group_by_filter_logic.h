/*
 * Declares the user group listing, where both the name filter and the paging in the request may be
 * left out.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_group.h"

namespace velk::logic::user::group {

class ListUserGroupByFilterLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListUserGroupByFilterResponse> ListUserGroupByFilter(const types::ListUserGroupByFilterRequest& req);
};

}  // namespace velk::logic::user::group
