/*
 * Declares the logic class for updating the interfaces related to an application; a success
 * carries no data, a failure carries the error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application::apiinterface::relation {

class UpdateApplicationApiInterfaceLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::UpdateApplicationApiInterfaceResponse> UpdateApplicationApiInterface(const types::UpdateApplicationApiInterfaceRequest& req);
};

}  // namespace velk::logic::application::apiinterface::relation
