/*
 * Declares the software statistics operation, which keeps the common request and answer shape
 * although it answers NoOperation and reads no request.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/software.h"

namespace velk::logic::software {

class ListSoftwareStatisticInfoByFilterLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListSoftwareStatisticInfoByFilterResponse> ListSoftwareStatisticInfoByFilter(
      const types::ListSoftwareStatisticInfoByFilterRequest& req);
};

}  // namespace velk::logic::software
