/*
 * Declares the logic class for updating the interfaces related to a group; a success carries no
 * data, a failure carries the error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application::apiinterface::relation {

class UpdateGroupApiInterfaceLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::UpdateGroupApiInterfaceResponse> UpdateGroupApiInterface(const types::UpdateGroupApiInterfaceRequest& req);
};

}  // namespace velk::logic::application::apiinterface::relation
