/*
 * Declares the logic that answers an application with its key and secret; it keeps no members
 * beyond what LogicBase gives it.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application {

class GetApplicationAuthorizationInfoLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetApplicationAuthorizationInfoResponse> GetApplicationAuthorizationInfo(
      const types::GetApplicationAuthorizationInfoRequest& req);
};

}  // namespace velk::logic::application
