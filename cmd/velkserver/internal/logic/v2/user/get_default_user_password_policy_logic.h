/*
 * Declares the parameterless query for the default password policy; the class adds no state to
 * what LogicBase holds.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

class GetDefaultUserPasswordPolicyLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetDefaultUserPasswordPolicyResponse> GetDefaultUserPasswordPolicy();
};

}  // namespace velk::logic::user
