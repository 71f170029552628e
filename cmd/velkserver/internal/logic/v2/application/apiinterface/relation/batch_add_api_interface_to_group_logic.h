/*
 * Declares the logic class for adding several interfaces to one group; the caller learns from the
 * answer just whether it succeeded or which error occurred.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application::apiinterface::relation {

class BatchAddApiInterfaceToGroupLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchAddApiInterfaceToGroupResponse> BatchAddApiInterfaceToGroup(const types::BatchAddApiInterfaceToGroupRequest& req);
};

}  // namespace velk::logic::application::apiinterface::relation
