/*
 * Declares the operation that takes a request to update a Linux command; the class adds no state
 * to LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config_authorization.h"

namespace velk::logic::config::authorization {

class UpdateLinuxCommandLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::UpdateLinuxCommandResponse> UpdateLinuxCommand(const types::UpdateLinuxCommandRequest& req);
};

}  // namespace velk::logic::config::authorization
