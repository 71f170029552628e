/*
 * Declares the single-application lookup by id; context and services reach it through the
 * constructors inherited from LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application {

class GetApplicationLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetApplicationResponse> GetApplication(const types::GetApplicationRequest& req);
};

}  // namespace velk::logic::application
