/*
 * Declares the name check, whose answer holds a true or false verdict, a rejected name being no
 * error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/organization.h"

namespace velk::logic::organization {

class ValidateOrganizationNameLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ValidateOrganizationNameResponse> ValidateOrganizationName(const types::ValidateOrganizationNameRequest& req);
};

}  // namespace velk::logic::organization
