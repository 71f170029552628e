/*
 * Declares the handler that updates the policy version kept for a single terminal, identified by
 * the serial number in the request.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/version.h"

namespace velk::logic::version {

class UpdateTerminalPolicyVersionLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::UpdateTerminalPolicyVersionResponse> UpdateTerminalPolicyVersion(
      const types::UpdateTerminalPolicyVersionRequest& req);
};

}  // namespace velk::logic::version
