/*
 * Declares the handler that sets login time configuration for several terminal users and returns
 * the converted batch result in its response.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

class BatchUpdateUserLoginTimeConfigLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchUpdateUserLoginTimeConfigResponse> BatchUpdateUserLoginTimeConfig(const types::BatchUpdateUserLoginTimeConfigRequest& req);
};

}  // namespace velk::logic::user
