/*
 * Declares the handler that reads password states for several users and returns them keyed by user
 * id, not by principal.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

class BatchGetUserPasswordStateLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchGetUserPasswordStateResponse> BatchGetUserPasswordState(
      const types::BatchGetUserPasswordStateRequest& req);
};

}  // namespace velk::logic::user
