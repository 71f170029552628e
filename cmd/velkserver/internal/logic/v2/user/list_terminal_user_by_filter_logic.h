/*
 * Declares the endpoint class that answers a page of terminal users, optionally filtered, with the
 * total the service reports.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

class ListTerminalUserByFilterLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListTerminalUserByFilterResponse> ListTerminalUserByFilter(const types::ListTerminalUserByFilterRequest& req);
};

}  // namespace velk::logic::user
