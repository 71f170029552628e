#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application::apiinterface {

// Keeps the filter conversion, the listing and the group lookup behind one method, which answers
// with a response or an error.
class ListApiInterfaceByFilterLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListApiInterfaceByFilterResponse> ListApiInterfaceByFilter(const types::ListApiInterfaceByFilterRequest& req);
};

}  // namespace velk::logic::application::apiinterface
