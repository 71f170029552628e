/*
 * Declares the refresh operation for an application's key and secret; its definition ignores the
 * request and answers NoOperation, so nothing is renewed.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application {

class RefreshApplicationAuthorizationInfoLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::RefreshApplicationAuthorizationInfoResponse> RefreshApplicationAuthorizationInfo(
      const types::RefreshApplicationAuthorizationInfoRequest& req);
};

}  // namespace velk::logic::application
