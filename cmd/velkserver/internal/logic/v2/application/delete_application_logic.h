/*
 * Declares the logic class that deletes a single application; a success carries no data, a failure
 * carries the error.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application {

class DeleteApplicationLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::DeleteApplicationResponse> DeleteApplication(const types::DeleteApplicationRequest& req);
};

}  // namespace velk::logic::application
