/*
 * Declares the handler that creates one user and returns that user, including its principal name.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

class CreateUserLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::CreateUserResponse> CreateUser(const types::CreateUserRequest& req);
};

}  // namespace velk::logic::user
