/*
 * Declares the per-request logic that deletes a single interface group by its id and, on success,
 * answers with an empty record.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application::apiinterface::group {

class DeleteApiInterfaceGroupLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::DeleteApiInterfaceGroupResponse> DeleteApiInterfaceGroup(const types::DeleteApiInterfaceGroupRequest& req);
};

}  // namespace velk::logic::application::apiinterface::group
