/*
 * Declares the user detail query, keyed by the request's user_id; LogicBase supplies its
 * constructors and the shared services.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

class GetUserInfoByIdLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetUserInfoByIdResponse> GetUserInfoById(const types::GetUserInfoByIdRequest& req);
};

}  // namespace velk::logic::user
