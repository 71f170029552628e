/*
 * Declares the lookup of organization objects by user group id; its implementation returns
 * NoOperation, so callers receive no objects from it.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_group.h"

namespace velk::logic::user::group {

class ListOrganizationObjectByUserGroupIdLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListOrganizationObjectByUserGroupIdResponse> ListOrganizationObjectByUserGroupId(
      const types::ListOrganizationObjectByUserGroupIdRequest& req);
};

}  // namespace velk::logic::user::group
