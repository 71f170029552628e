/*
 * Declares the endpoint class for ListTerminalObjectByUserId, whose handler ignores the request
 * and returns NoOperation, so it lists nothing.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_relation.h"

namespace velk::logic::user::relation {

class ListTerminalObjectByUserIdLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListTerminalObjectByUserIdResponse> ListTerminalObjectByUserId(
      const types::ListTerminalObjectByUserIdRequest& req);
};

}  // namespace velk::logic::user::relation
