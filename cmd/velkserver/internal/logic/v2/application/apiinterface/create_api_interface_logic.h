/*
 * Declares the per-request logic that creates one interface and answers with the created interface
 * as the service returned it.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application::apiinterface {

class CreateApiInterfaceLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::CreateApiInterfaceResponse> CreateApiInterface(const types::CreateApiInterfaceRequest& req);
};

}  // namespace velk::logic::application::apiinterface
