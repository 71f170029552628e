/*
 * Declares the endpoint class that answers a ListLoginLogByUserId request and takes its
 * constructors from LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

class ListLoginLogByUserIdLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListLoginLogByUserIdResponse> ListLoginLogByUserId(const types::ListLoginLogByUserIdRequest& req);
};

}  // namespace velk::logic::user
