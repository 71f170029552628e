/*
 * Declares the endpoint class that passes a new default user password policy to the Kerberos
 * service and answers an empty record.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

class UpdateDefaultUserPasswordPolicyLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::UpdateDefaultUserPasswordPolicyResponse> UpdateDefaultUserPasswordPolicy(
      const types::UpdateDefaultUserPasswordPolicyRequest& req);
};

}  // namespace velk::logic::user
