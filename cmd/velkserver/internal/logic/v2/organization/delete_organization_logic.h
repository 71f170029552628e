/*
 * Declares the operation that deletes one organization by id, with ctx and svcCtx taken from the
 * LogicBase part.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/organization.h"

namespace velk::logic::organization {

class DeleteOrganizationLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::DeleteOrganizationResponse> DeleteOrganization(const types::DeleteOrganizationRequest& req);
};

}  // namespace velk::logic::organization
