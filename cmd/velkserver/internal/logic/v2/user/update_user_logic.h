/*
 * Declares the handler that updates a terminal user's expiry, password state and password policy
 * in one request.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

class UpdateUserLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::UpdateUserResponse> UpdateUser(const types::UpdateUserRequest& req);
};

}  // namespace velk::logic::user
