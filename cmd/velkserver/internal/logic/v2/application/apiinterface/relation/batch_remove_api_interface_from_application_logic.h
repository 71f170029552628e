/*
 * Declares the logic class for removing several interfaces from one application; like the batch
 * add, it answers with an empty response or the error that stopped it.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application::apiinterface::relation {

class BatchRemoveApiInterfaceFromApplicationLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchRemoveApiInterfaceFromApplicationResponse> BatchRemoveApiInterfaceFromApplication(const types::BatchRemoveApiInterfaceFromApplicationRequest& req);
};

}  // namespace velk::logic::application::apiinterface::relation
