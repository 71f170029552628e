#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application::apiinterface {

// Holds no state of its own beyond LogicBase, whose context and service context the method uses to
// reach the interface service for each request.
class ListApiInterfaceByApplicationIdLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListApiInterfaceByApplicationIdResponse> ListApiInterfaceByApplicationId(const types::ListApiInterfaceByApplicationIdRequest& req);
};

}  // namespace velk::logic::application::apiinterface
