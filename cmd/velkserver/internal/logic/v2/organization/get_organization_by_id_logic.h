/*
 * Declares the lookup of one organization by id, whose answer can succeed without containing an
 * organization.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/organization.h"

namespace velk::logic::organization {

class GetOrganizationByIdLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetOrganizationByIdResponse> GetOrganizationById(const types::GetOrganizationByIdRequest& req);
};

}  // namespace velk::logic::organization
