/*
 * Declares the per-request logic that reads one interface group by id, with its interface details
 * when the request asks for them.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application::apiinterface::group {

class GetApiInterfaceGroupLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetApiInterfaceGroupResponse> GetApiInterfaceGroup(const types::GetApiInterfaceGroupRequest& req);
};

}  // namespace velk::logic::application::apiinterface::group
