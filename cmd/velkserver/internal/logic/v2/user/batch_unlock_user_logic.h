/*
 * Declares the handler that unlocks several users in one request; success or failure is answered
 * for the whole list.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

class BatchUnlockUserLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchUnlockUserResponse> BatchUnlockUser(const types::BatchUnlockUserRequest& req);
};

}  // namespace velk::logic::user
