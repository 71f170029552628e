/*
 * Declares the handler that removes the redirects of several users, with one answer for the whole
 * list of ids.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

class BatchDeleteUserRedirectLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchDeleteUserRedirectResponse> BatchDeleteUserRedirect(
      const types::BatchDeleteUserRedirectRequest& req);
};

}  // namespace velk::logic::user
