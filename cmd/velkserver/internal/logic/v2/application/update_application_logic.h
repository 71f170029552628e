/*
 * Declares the application update; the request carries the changes, and the response may come back
 * without an application.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application {

class UpdateApplicationLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::UpdateApplicationResponse> UpdateApplication(const types::UpdateApplicationRequest& req);
};

}  // namespace velk::logic::application
