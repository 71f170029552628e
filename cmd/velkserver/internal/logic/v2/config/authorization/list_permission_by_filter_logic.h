/*
 * Declares the filtered listing of permissions; its definition does not read the filter and
 * answers NoOperation, not an empty page.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config_authorization.h"

namespace velk::logic::config::authorization {

class ListPermissionByFilterLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListPermissionByFilterResponse> ListPermissionByFilter(const types::ListPermissionByFilterRequest& req);
};

}  // namespace velk::logic::config::authorization
