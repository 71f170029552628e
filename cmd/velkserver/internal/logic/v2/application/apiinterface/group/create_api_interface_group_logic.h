/*
 * Declares the per-request logic that creates one interface group and answers with the group as
 * the service returned it.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application::apiinterface::group {

class CreateApiInterfaceGroupLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::CreateApiInterfaceGroupResponse> CreateApiInterfaceGroup(const types::CreateApiInterfaceGroupRequest& req);
};

}  // namespace velk::logic::application::apiinterface::group
