/*
 * Gives the authentication configuration query its handler class, which keeps no fields and relies
 * on LogicBase for context and services.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

class GetUserAuthenticationConfigureLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetUserAuthenticationConfigureResponse> GetUserAuthenticationConfigure(const types::GetUserAuthenticationConfigureRequest& req);
};

}  // namespace velk::logic::user
