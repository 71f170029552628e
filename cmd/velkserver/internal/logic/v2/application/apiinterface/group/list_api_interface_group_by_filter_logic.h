/*
 * Declares the logic class that answers a request to list interface groups by filter with either a
 * response or an error; construction is inherited from LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application::apiinterface::group {

class ListApiInterfaceGroupByFilterLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListApiInterfaceGroupByFilterResponse> ListApiInterfaceGroupByFilter(const types::ListApiInterfaceGroupByFilterRequest& req);
};

}  // namespace velk::logic::application::apiinterface::group
