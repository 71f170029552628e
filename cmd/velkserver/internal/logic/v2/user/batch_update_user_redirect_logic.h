/*
 * Declares the handler that gives several users the same list of redirects, with one answer for
 * the whole request.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

class BatchUpdateUserRedirectLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchUpdateUserRedirectResponse> BatchUpdateUserRedirect(
      const types::BatchUpdateUserRedirectReqeust& req);
};

}  // namespace velk::logic::user
