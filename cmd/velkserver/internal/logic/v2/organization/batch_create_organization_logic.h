/*
 * Declares a batch create operation that adds no state of its own and is constructed through the
 * inherited LogicBase constructors.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/organization.h"

namespace velk::logic::organization {

class BatchCreateOrganizationLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchCreateOrganizationResponse> BatchCreateOrganization(const types::BatchCreateOrganizationRequest& req);
};

}  // namespace velk::logic::organization
