/*
 * Declares the handler that sets the status of several terminal users and returns the converted
 * batch result in its response.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

class BatchUpdateTerminalUserStatusLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchUpdateTerminalUserStatusResponse> BatchUpdateTerminalUserStatus(const types::BatchUpdateTerminalUserStatusRequest& req);
};

}  // namespace velk::logic::user
