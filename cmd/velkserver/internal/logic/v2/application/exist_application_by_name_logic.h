/*
 * Declares the logic class for an existence check by name; it adds no state and takes its
 * constructors from LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application {

class ExistApplicationByNameLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ExistApplicationByNameResponse> ExistApplicationByName(const types::ExistApplicationByNameRequest& req);
};

}  // namespace velk::logic::application
