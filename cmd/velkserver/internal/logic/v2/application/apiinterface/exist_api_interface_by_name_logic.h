/*
 * Declares the per-request logic that tells whether an interface name is taken and, if so, returns
 * the interface that holds it.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application::apiinterface {

class ExistApiInterfaceByNameLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ExistApiInterfaceByNameResponse> ExistApiInterfaceByName(const types::ExistApiInterfaceByNameRequest& req);
};

}  // namespace velk::logic::application::apiinterface
