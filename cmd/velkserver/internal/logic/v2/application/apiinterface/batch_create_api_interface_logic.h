/*
 * Declares the per-request logic that creates a batch of interfaces and, on success, answers with
 * a response record holding nothing.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application::apiinterface {

class BatchCreateApiInterfaceLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchCreateApiInterfaceResponse> BatchCreateApiInterface(const types::BatchCreateApiInterfaceRequest& req);
};

}  // namespace velk::logic::application::apiinterface
