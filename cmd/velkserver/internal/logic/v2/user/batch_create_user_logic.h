/*
 * Declares the request handler that creates users in batch, one call per request, using the
 * context inherited from LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

class BatchCreateUserLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchCreateUserResponse> BatchCreateUser(const types::BatchCreateUserRequest& req);
};

}  // namespace velk::logic::user
