/*
 * Declares the logic class that updates one interface group and answers with the converted group
 * or an error; construction comes from LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application::apiinterface::group {

class UpdateApiInterfaceGroupLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::UpdateApiInterfaceGroupResponse> UpdateApiInterfaceGroup(const types::UpdateApiInterfaceGroupRequest& req);
};

}  // namespace velk::logic::application::apiinterface::group
