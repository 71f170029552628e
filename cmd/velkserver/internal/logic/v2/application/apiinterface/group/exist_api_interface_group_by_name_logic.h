/*
 * Declares the per-request logic that tells whether a group name is taken and, if so, returns the
 * group with any requested details.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application::apiinterface::group {

class ExistApiInterfaceGroupByNameLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ExistApiInterfaceGroupByNameResponse> ExistApiInterfaceGroupByName(const types::ExistApiInterfaceGroupByNameRequest& req);
};

}  // namespace velk::logic::application::apiinterface::group
