/*
 * Declares the statistics summary operation, which takes no request and is defined to answer
 * NoOperation.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/basic.h"

namespace velk::logic::basic {

class GetStatisticInfoLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetStatisticInfoResponse> GetStatisticInfo();
};

}  // namespace velk::logic::basic
