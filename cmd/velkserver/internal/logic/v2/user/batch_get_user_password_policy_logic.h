/*
 * Declares the handler that reads password policies for several users and returns them keyed by
 * user id, not by principal.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

class BatchGetUserPasswordPolicyLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchGetUserPasswordPolicyResponse> BatchGetUserPasswordPolicy(
      const types::BatchGetUserPasswordPolicyRequest& req);
};

}  // namespace velk::logic::user
