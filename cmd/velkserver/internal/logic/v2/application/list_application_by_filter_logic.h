/*
 * Declares the paged application listing; filter, paging and response option all travel in the one
 * request it takes.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application {

class ListApplicationByFilterLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListApplicationByFilterResponse> ListApplicationByFilter(
      const types::ListApplicationByFilterRequest& req);
};

}  // namespace velk::logic::application
