/*
 * Declares the handler that answers a request to update a terminal user's status; it is
 * constructed exactly as LogicBase is.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

// Holds no members of its own; what the handler works with comes from LogicBase.
class UpdateTerminalUserStatusLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::UpdateTerminalUserStatusResponse> UpdateTerminalUserStatus(const types::UpdateTerminalUserStatusRequest& req);
};

}  // namespace velk::logic::user
