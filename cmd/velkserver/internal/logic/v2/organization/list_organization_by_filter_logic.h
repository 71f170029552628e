/*
 * Declares the filtered, paged listing of organizations; a call works on its request and the
 * context kept in LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/organization.h"

namespace velk::logic::organization {

class ListOrganizationByFilterLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListOrganizationByFilterResponse> ListOrganizationByFilter(const types::ListOrganizationByFilterRequest& req);
};

}  // namespace velk::logic::organization
