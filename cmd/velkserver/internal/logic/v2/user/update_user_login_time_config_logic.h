/*
 * Declares the handler that forwards a user's login time configuration to the terminal user
 * service; it keeps no state itself.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

class UpdateUserLoginTimeConfigLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::UpdateUserLoginTimeConfigResponse> UpdateUserLoginTimeConfig(const types::UpdateUserLoginTimeConfigRequest& req);
};

}  // namespace velk::logic::user
