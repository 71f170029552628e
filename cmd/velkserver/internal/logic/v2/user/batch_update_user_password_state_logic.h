/*
 * Declares the handler that applies one set of password state options to several users, answering
 * for the whole list.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

class BatchUpdateUserPasswordStateLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchUpdateUserPasswordStateResponse> BatchUpdateUserPasswordState(
      const types::BatchUpdateUserPasswordStateRequest& req);
};

}  // namespace velk::logic::user
