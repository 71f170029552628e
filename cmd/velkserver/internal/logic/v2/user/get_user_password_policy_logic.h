/*
 * Declares the per-user password policy query, whose answer carries either the converted policy or
 * the error that stopped it.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

class GetUserPasswordPolicyLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetUserPasswordPolicyResponse> GetUserPasswordPolicy(const types::GetUserPasswordPolicyRequest& req);
};

}  // namespace velk::logic::user
