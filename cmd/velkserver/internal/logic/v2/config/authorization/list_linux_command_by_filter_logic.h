/*
 * Declares the filtered listing of Linux commands; its definition does not read the filter and
 * answers NoOperation, not an empty page.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config_authorization.h"

namespace velk::logic::config::authorization {

class ListLinuxCommandByFilterLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListLinuxCommandByFilterResponse> ListLinuxCommandByFilter(
      const types::ListLinuxCommandByFilterRequest& req);
};

}  // namespace velk::logic::config::authorization
