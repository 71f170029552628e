/*
 * Declares the handler that applies one password policy to several users; success or failure is
 * answered for the whole list.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

class BatchUpdateUserPasswordPolicyLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchUpdateUserPasswordPolicyResponse> BatchUpdateUserPasswordPolicy(
      const types::BatchUpdateUserPasswordPolicyRequest& req);
};

}  // namespace velk::logic::user
