/*
 * Declares the logic class for adding several interfaces to one application; its answer is an
 * empty response on success, or the error that stopped it.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application::apiinterface::relation {

class BatchAddApiInterfaceToApplicationLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchAddApiInterfaceToApplicationResponse> BatchAddApiInterfaceToApplication(const types::BatchAddApiInterfaceToApplicationRequest& req);
};

}  // namespace velk::logic::application::apiinterface::relation
