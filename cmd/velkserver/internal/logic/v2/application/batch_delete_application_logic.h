/*
 * Declares the logic class that deletes a batch of applications, with one answer for the batch
 * rather than one for each id.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application {

class BatchDeleteApplicationLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchDeleteApplicationResponse> BatchDeleteApplication(const types::BatchDeleteApplicationRequest& req);
};

}  // namespace velk::logic::application
