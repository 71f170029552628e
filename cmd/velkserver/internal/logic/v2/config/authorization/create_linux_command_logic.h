/*
 * Declares the operation that takes a request to create a Linux command; construction is left to
 * the LogicBase constructors.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config_authorization.h"

namespace velk::logic::config::authorization {

class CreateLinuxCommandLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::CreateLinuxCommandResponse> CreateLinuxCommand(const types::CreateLinuxCommandRequest& req);
};

}  // namespace velk::logic::config::authorization
