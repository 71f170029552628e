/*
 * Declares the logic class that creates an application and answers with the created one in its API
 * form, or an error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application {

class CreateApplicationLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::CreateApplicationResponse> CreateApplication(const types::CreateApplicationRequest& req);
};

}  // namespace velk::logic::application
