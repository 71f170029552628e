/*
 * Declares the endpoint class that hands a user's primary and other authentication configurations
 * to the service and answers no data on success.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

class ModifUserAuthenticationConfigureLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ModifyUserAuthenticationConfigureResponse> ModifUserAuthenticationConfigure(const types::ModifyUserAuthenticationConfigureRequest& req);
};

}  // namespace velk::logic::user
