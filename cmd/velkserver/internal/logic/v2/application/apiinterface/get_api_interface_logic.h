/*
 * Declares the per-request logic that reads one interface by its id and answers with it or with
 * the service's error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application::apiinterface {

class GetApiInterfaceLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetApiInterfaceResponse> GetApiInterface(const types::GetApiInterfaceRequest& req);
};

}  // namespace velk::logic::application::apiinterface
