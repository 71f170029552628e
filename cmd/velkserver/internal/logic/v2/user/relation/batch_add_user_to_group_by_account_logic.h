/*
 * Declares the endpoint class for BatchAddUserToGroupByAccount, whose handler reads nothing from
 * the request and answers a default-built response.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user_relation.h"

namespace velk::logic::user::relation {

class BatchAddUserToGroupByAccountLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchAddUserToGroupByAccountResponse> BatchAddUserToGroupByAccount(
      const types::BatchAddUserToGroupByAccountRequest& req);
};

}  // namespace velk::logic::user::relation
