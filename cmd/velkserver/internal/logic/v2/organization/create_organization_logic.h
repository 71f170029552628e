/*
 * Declares the operation that creates one organization; the contexts it works with are held by
 * LogicBase, not here.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/organization.h"

namespace velk::logic::organization {

class CreateOrganizationLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::CreateOrganizationResponse> CreateOrganization(const types::CreateOrganizationRequest& req);
};

}  // namespace velk::logic::organization
