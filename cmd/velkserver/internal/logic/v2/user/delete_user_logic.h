/*
 * Declares the handler for deleting a user, built on LogicBase's constructors and answering with a
 * response or an error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

class DeleteUserLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::DeleteUserResponse> DeleteUser(const types::DeleteUserRequest& req);
};

}  // namespace velk::logic::user
