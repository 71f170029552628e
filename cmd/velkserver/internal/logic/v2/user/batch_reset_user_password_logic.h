/*
 * Declares the handler that resets several users' passwords to one value and reports a total,
 * successes and errors per item.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

class BatchResetUserPasswordLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchResetUserPasswordResponse> BatchResetUserPassword(const types::BatchResetUserPasswordRequest& req);
};

}  // namespace velk::logic::user
