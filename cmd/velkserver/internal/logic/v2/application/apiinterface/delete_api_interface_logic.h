/*
 * Declares the per-request logic that deletes a single interface by id, passing along the user id
 * given for the delete.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application::apiinterface {

class DeleteApiInterfaceLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::DeleteApiInterfaceResponse> DeleteApiInterface(const types::DeleteApiInterfaceRequest& req);
};

}  // namespace velk::logic::application::apiinterface
