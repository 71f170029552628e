/*
 * Declares the lookup of a Linux command by id; its definition ignores the id and answers
 * NoOperation for any request.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config_authorization.h"

namespace velk::logic::config::authorization {

class GetLinuxCommandByIdLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetLinuxCommandByIdResponse> GetLinuxCommandById(const types::GetLinuxCommandByIdRequest& req);
};

}  // namespace velk::logic::config::authorization
