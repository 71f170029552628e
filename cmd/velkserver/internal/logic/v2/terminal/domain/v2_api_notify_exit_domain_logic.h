/*
 * Declares the handler for reports of leaving the domain, which takes its context and services
 * from LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal_domain.h"

namespace velk::logic::terminal::domain {

class V2ApiNotifyExitDomainLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::NotifyExitDomainResponse> V2ApiNotifyExitDomain(const types::NotifyExitDomainRequest& req);
};

}  // namespace velk::logic::terminal::domain
