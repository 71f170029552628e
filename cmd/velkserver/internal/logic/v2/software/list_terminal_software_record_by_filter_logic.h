/*
 * Declares the operation for software records of terminals; callers must expect NoOperation from
 * it, not an empty list of records.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/software.h"

namespace velk::logic::software {

class ListTerminalSoftwareRecordByFilterLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListTerminalSoftwareRecordByFilterResponse> ListTerminalSoftwareRecordByFilter(
      const types::ListTerminalSoftwareRecordByFilterRequest& req);
};

}  // namespace velk::logic::software
