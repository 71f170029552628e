/*
 * Declares the operation that updates one organization, where name and parent may be left out to
 * keep their values.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/organization.h"

namespace velk::logic::organization {

class UpdateOrganizationLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::UpdateOrganizationResponse> UpdateOrganization(const types::UpdateOrganizationRequest& req);
};

}  // namespace velk::logic::organization
