/*
 * Declares the lookup of a permission by id; its definition ignores the id and answers NoOperation
 * for any request.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config_authorization.h"

namespace velk::logic::config::authorization {

class GetPermissionByIdLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetPermissionByIdResponse> GetPermissionById(const types::GetPermissionByIdRequest& req);
};

}  // namespace velk::logic::config::authorization
