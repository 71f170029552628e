/*
 * Declares the logic class that updates a single interface and answers with the converted
 * interface, or with the error met.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application::apiinterface {

class UpdateApiInterfaceLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::UpdateApiInterfaceResponse> UpdateApiInterface(const types::UpdateApiInterfaceRequest& req);
};

}  // namespace velk::logic::application::apiinterface
