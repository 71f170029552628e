/*
 * Declares the handler that deletes users in batch; its one method answers for the whole list at
 * once.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

class BatchDeleteUserLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchDeleteUserResponse> BatchDeleteUser(const types::BatchDeleteUserRequest& req);
};

}  // namespace velk::logic::user
