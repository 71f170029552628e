/*
 * Declares the logic class for removing several interfaces from one group; it reaches the relation
 * service through the service context that it inherits from LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application::apiinterface::relation {

class BatchRemoveApiInterfaceFromGroupLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchRemoveApiInterfaceFromGroupResponse> BatchRemoveApiInterfaceFromGroup(const types::BatchRemoveApiInterfaceFromGroupRequest& req);
};

}  // namespace velk::logic::application::apiinterface::relation
