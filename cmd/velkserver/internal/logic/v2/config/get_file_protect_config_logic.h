/*
 * Declares the read of the file protect config; it takes no request and relies on inherited
 * context.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/config.h"

namespace velk::logic::config {

class GetFileProtectConfigLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetFileProtectConfigResponse> GetFileProtectConfig();
};

}  // namespace velk::logic::config
