/*
 * Declares the data source listing; its request parameter is part of the signature but does not
 * influence the result.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::logic::user {

class ListDataSourceLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListDataSourceResponse> ListDataSource(const types::ListDataSourceRequest& req);
};

}  // namespace velk::logic::user
