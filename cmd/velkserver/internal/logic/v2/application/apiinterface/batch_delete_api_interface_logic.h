/*
 * Declares the per-request logic that deletes several interfaces in one service call, passing
 * along the user id given for the delete.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application::apiinterface {

class BatchDeleteApiInterfaceLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchDeleteApiInterfaceResponse> BatchDeleteApiInterface(const types::BatchDeleteApiInterfaceRequest& req);
};

}  // namespace velk::logic::application::apiinterface
