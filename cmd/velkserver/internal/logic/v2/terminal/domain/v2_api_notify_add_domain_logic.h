/*
 * Declares the handler for reports of joining the domain, which takes its context and services
 * from LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal_domain.h"

namespace velk::logic::terminal::domain {

class V2ApiNotifyAddDomainLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::NotifyAddDomainResponse> V2ApiNotifyAddDomain(const types::NotifyAddDomainRequest& req);
};

}  // namespace velk::logic::terminal::domain
