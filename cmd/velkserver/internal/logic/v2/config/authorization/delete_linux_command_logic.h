/*
 * Declares the operation that takes a request to delete a Linux command; the class adds no state
 * to LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config_authorization.h"

namespace velk::logic::config::authorization {

class DeleteLinuxCommandLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::DeleteLinuxCommandResponse> DeleteLinuxCommand(const types::DeleteLinuxCommandRequest& req);
};

}  // namespace velk::logic::config::authorization
